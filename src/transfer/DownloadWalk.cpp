#include "transfer/DownloadWalk.h"

#include "platform/PauseGate.h"
#include "platform/Saturating.h"
#include "transfer/Manifest.h"
#include "transfer/PartFile.h"

#include <QDateTime>
#include <QDir>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kStatusChars = 99; // the status line's buffer of 100 characters

QString PackageName(const PackageRow& row)
{
    return u"%1 %2 %3"_s.arg(row.kbArticle, row.osVersion, row.osBit);
}

// The one progress strip of a run whose transfers overlap: it is shown once for the
// bytes the whole run expects and moves with what every transfer received. A transfer
// that is over counts in full whatever its outcome, so that the strip ends full.
// Transfers report from their own threads; the strip reports one event at a time.
class RunStrip
{
public:
    RunStrip(EngineObserver& target, std::stop_token stop, std::int64_t total)
        : m_target(target), m_stop(std::move(stop)), m_total(total)
    {}

    void Begin(std::size_t transfer, std::int64_t expectedSize)
    {
        std::lock_guard lock(m_mutex);
        m_flying[transfer] = {0, std::max<std::int64_t>(expectedSize, 0)};
        if (m_shown || m_stop.stop_requested())
            return;
        m_shown = true;
        m_target.TransferStarted(m_total);
        Show(true);
    }

    void Progress(std::size_t transfer, std::int64_t received)
    {
        std::lock_guard lock(m_mutex);
        const auto flying = m_flying.find(transfer);
        if (flying == m_flying.end())
            return;
        flying->second.first = received;
        Show(false);
    }

    void Failed()
    {
        std::lock_guard lock(m_mutex);
        if (m_shown && !m_stop.stop_requested())
            m_target.TransferFailed();
    }

    void Finish(std::size_t transfer)
    {
        std::lock_guard lock(m_mutex);
        const auto flying = m_flying.find(transfer);
        if (flying == m_flying.end())
            return;
        m_done = SaturatingAdd(m_done, flying->second.second);
        m_flying.erase(flying);
        Show(false);
    }

    // The run is over: the final figure, and the strip hidden.
    void Close()
    {
        std::lock_guard lock(m_mutex);
        if (!m_shown)
            return;
        Show(true);
        m_shown = false;
        m_target.TransferEnded();
    }

private:
    // The bytes of a transfer under way count up to its expected size: a body longer
    // than announced must not push the strip past its end.
    std::int64_t Received() const
    {
        std::int64_t received = m_done;
        for (const auto& [transfer, bytes] : m_flying)
            received = SaturatingAdd(received, std::min(bytes.first, bytes.second));
        return received;
    }

    void Show(bool now)
    {
        if (!m_shown || m_stop.stop_requested())
            return;
        const std::int64_t received = Received();
        const auto time = std::chrono::steady_clock::now();
        if (received == m_lastValue || (!now && time - m_lastTime < kProgressInterval))
            return;
        m_lastValue = received;
        m_lastTime = time;
        m_target.TransferProgress(received, m_total);
    }

    std::mutex m_mutex;
    EngineObserver& m_target;
    std::stop_token m_stop;
    const std::int64_t m_total;
    std::int64_t m_done = 0;
    std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> m_flying; // received, expected
    bool m_shown = false;
    std::int64_t m_lastValue = -1;
    std::chrono::steady_clock::time_point m_lastTime{};
};

// What one transfer of a side-by-side run reports: its strip events go to the run's
// strip, its messages (the "Downloading Failed" box) to whoever shows the run.
class TransferShare final : public EngineObserver
{
public:
    TransferShare(EngineObserver& target, RunStrip& strip, std::size_t transfer)
        : m_target(target), m_strip(strip), m_transfer(transfer)
    {}

    void TransferStarted(std::int64_t expectedSize) override
    {
        m_strip.Begin(m_transfer, expectedSize);
    }
    void TransferProgress(std::int64_t received, std::int64_t) override
    {
        m_strip.Progress(m_transfer, received);
    }
    void TransferFailed() override { m_strip.Failed(); }
    // The walk ends the transfer's share once DownloadFile returned, which a failed
    // write does without this event.
    void TransferEnded() override {}
    MessageAnswer Message(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        return m_target.Message(text, icon, buttons);
    }

private:
    EngineObserver& m_target;
    RunStrip& m_strip;
    std::size_t m_transfer;
};

// The state a side-by-side run shares between its walk and its transfers.
struct SideBySide
{
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    QSet<QString> busyTargets;
    std::vector<std::pair<std::size_t, QString>> flying; // in start order
    int downloaded = 0;
    int failed = 0;
    std::int64_t bytes = 0;
    std::atomic<bool> transferStopped = false; // a transfer ended by the process's stop
    // Reports of the transfer threads, for the walk's thread to pass on.
    std::deque<std::function<void(EngineObserver&)>> mail;
};

// Hands the reports of the transfer threads to the walk's own thread, which alone
// reports to the observer: whoever stops the walk (and drops its reports meanwhile)
// has one thread to deal with, and a message box never holds up the other transfers.
class Mailbox final : public EngineObserver
{
public:
    explicit Mailbox(SideBySide& run) : m_run(run) {}

    void StatusText(const QString& text) override
    {
        Post([text](EngineObserver& to) { to.StatusText(text); });
    }
    void PackageEnded(int serial, RowMark mark, const QString& reason) override
    {
        Post([=](EngineObserver& to) { to.PackageEnded(serial, mark, reason); });
    }
    void TransferStarted(std::int64_t expectedSize) override
    {
        Post([=](EngineObserver& to) { to.TransferStarted(expectedSize); });
    }
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override
    {
        Post([=](EngineObserver& to) { to.TransferProgress(received, expectedSize); });
    }
    void TransferFailed() override
    {
        Post([](EngineObserver& to) { to.TransferFailed(); });
    }
    void TransferEnded() override
    {
        Post([](EngineObserver& to) { to.TransferEnded(); });
    }
    // Only the "Downloading Failed" box comes here, whose answer nobody reads.
    MessageAnswer Message(const QString& text, MessageIcon icon, MessageButtons buttons) override
    {
        Post([=](EngineObserver& to) { to.Message(text, icon, buttons); });
        return EngineObserver::Message(text, icon, buttons);
    }

private:
    void Post(std::function<void(EngineObserver&)> report)
    {
        std::lock_guard lock(m_run.mutex);
        m_run.mail.push_back(std::move(report));
        m_run.changed.notify_all();
    }

    SideBySide& m_run;
};

// The packages that follow a download's end: starts them in list order, at most
// `parallel` at a time, one at a time per target file.
void WalkSideBySide(const DownloadContext& context, const QString& programFolder,
                    const std::vector<ListedPackage>& packages,
                    const FindOsVersionsGroup& findGroup, int parallel, std::int64_t total,
                    WalkSummary& summary)
{
    EngineObserver& observer = context.observer;
    SideBySide run;
    Mailbox mailbox(run);
    RunStrip strip(mailbox, context.stop, total);
    // Any thread may ask; only the walk's own thread notes it in the summary.
    const auto halted = [&] { return context.stop.stop_requested() || run.transferStopped; };
    const auto stopped = [&] {
        summary.stopped = halted();
        return summary.stopped;
    };
    // Under run.mutex.
    const auto showFlying = [&] {
        if (run.flying.empty())
            return;
        QStringList names;
        for (const auto& [index, name] : run.flying)
            names.append(name);
        const QString text = names.size() == 1
                                 ? u"Downloading %1 package..."_s.arg(names.front())
                                 : u"Downloading %1 packages..."_s.arg(names.join(u", "_s));
        run.mail.push_back(
            [text = text.left(kStatusChars)](EngineObserver& to) { to.StatusText(text); });
    };
    // On the walk's thread: passes on what the transfers reported; after a stop, nothing.
    const auto deliver = [&] {
        for (;;) {
            std::function<void(EngineObserver&)> report;
            {
                std::lock_guard lock(run.mutex);
                if (run.mail.empty())
                    return;
                report = std::move(run.mail.front());
                run.mail.pop_front();
            }
            if (!halted())
                report(observer);
        }
    };
    const auto waitUntil = [&](const auto& ready) {
        // Registered before the lock is taken: on a stop already requested it runs at once.
        const std::stop_callback wake(context.stop, [&] {
            std::lock_guard lock(run.mutex);
            run.changed.notify_all();
        });
        for (;;) {
            deliver();
            std::unique_lock lock(run.mutex);
            run.changed.wait(lock, [&] {
                return context.stop.stop_requested() || !run.mail.empty() || ready();
            });
            if (run.mail.empty())
                break;
        }
        deliver();
        return !stopped();
    };

    // The transfers run on a fixed set of threads, each keeping its connections between
    // packages: many small packages from one host then cost a request each, not a
    // connection and a TLS handshake each.
    std::mutex jobMutex;
    std::condition_variable jobsChanged;
    std::deque<std::function<void()>> jobs;
    bool noMoreJobs = false;
    const auto work = [&] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(jobMutex);
                jobsChanged.wait(lock, [&] { return noMoreJobs || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    };
    // Declared after the state they use, so that they are joined before it goes.
    std::vector<std::jthread> workers;
    const auto startTransfer = [&](std::function<void()> job) {
        {
            std::lock_guard lock(jobMutex);
            jobs.push_back(std::move(job));
        }
        jobsChanged.notify_one();
        if (workers.size() < static_cast<std::size_t>(parallel))
            workers.emplace_back(work);
    };
    const auto joinTransfers = [&] {
        waitUntil([&] { return run.inFlight == 0; });
        {
            std::lock_guard lock(jobMutex);
            noMoreJobs = true;
        }
        jobsChanged.notify_all();
        for (std::jthread& worker : workers)
            worker.join();
        workers.clear();
        deliver();
        summary.downloaded = run.downloaded;
        summary.failed = run.failed;
        summary.bytes = run.bytes;
    };

    const auto transfer = [&](std::size_t index, const QString& path, const QString& filePath) {
        const ListedPackage& package = packages[index];
        try {
            TransferShare share(mailbox, strip, index);
            DownloadContext own(share, context.options);
            own.pauseGate = context.pauseGate;
            own.stop = context.stop;
            own.catalogueMode = context.catalogueMode;
            own.packageTree = context.packageTree;
            own.folderRoot = context.folderRoot;
            own.expectedSizeIsKnown = context.expectedSizeIsKnown;
            DownloadOutcome outcome;
            try {
                outcome = DownloadFile(own, package.row.url, filePath, package.expectedSize);
            } catch (const std::exception&) {
                outcome.reason = u"out of memory"_s;
            }
            strip.Finish(index);
            if (outcome.result == DownloadResult::Stopped)
                run.transferStopped = true;
            if (!halted()) {
                const bool inPlace = Succeeded(outcome.result);
                mailbox.PackageEnded(package.serial,
                                     inPlace ? RowMark::Downloaded : RowMark::Failed,
                                     outcome.reason);
                std::lock_guard lock(run.mutex);
                ++(inPlace ? run.downloaded : run.failed);
                run.bytes = SaturatingAdd(run.bytes, outcome.bytes);
            }
        } catch (const std::exception&) {
            // Out of memory while reporting: the package still frees its place.
        }
        strip.Finish(index);
        std::lock_guard lock(run.mutex);
        --run.inFlight;
        run.busyTargets.remove(path);
        std::erase_if(run.flying, [&](const auto& flying) { return flying.first == index; });
        showFlying();
        run.changed.notify_all();
    };

    for (std::size_t index = 0; index < packages.size(); ++index) {
        deliver();
        if (context.pauseGate && !context.pauseGate->Wait(context.stop)) {
            summary.stopped = true;
            break;
        }
        if (stopped())
            break;
        summary.checkedRowSeen = true;

        const ListedPackage& package = packages[index];
        const PackageRow& row = package.row;
        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, row, findGroup);
        if (stopped())
            break;
        if (target.kind == PackageTargetKind::MissingUnderscore) {
            // The packages already under way end first, as they would one after another.
            joinTransfers();
            if (stopped())
                return;
            strip.Close();
            deliver();
            summary.abandoned = true;
            observer.DownloadEnded(summary);
            if (!stopped())
                observer.Message(u"Downloading Failed !!!"_s, MessageIcon::Error);
            return;
        }
        if (target.kind == PackageTargetKind::Refused) {
            observer.Message(u"Downloading Failed"_s, MessageIcon::Error);
            if (stopped())
                break;
            observer.PackageEnded(package.serial, RowMark::Failed,
                                  u"the package's name cannot be stored"_s);
            std::lock_guard lock(run.mutex);
            ++run.failed;
            continue;
        }

        // A package checked twice waits for its first transfer, and then finds it there.
        const QString path = QDir::cleanPath(target.filePath);
        if (!waitUntil([&] {
                return run.transferStopped ||
                       (run.inFlight < parallel && !run.busyTargets.contains(path));
            }))
            break;
        {
            std::lock_guard lock(run.mutex);
            ++run.inFlight;
            run.busyTargets.insert(path);
            run.flying.emplace_back(index, PackageName(row));
            showFlying();
        }
        deliver();
        observer.PackageStarted(package.serial);
        startTransfer([&transfer, index, path, filePath = target.filePath] {
            transfer(index, path, filePath);
        });
    }

    joinTransfers();
    if (stopped())
        return;
    strip.Close();
    deliver();
    if (!summary.checkedRowSeen)
        observer.Message(u"Please select at least one patch to download"_s,
                         MessageIcon::Information);
    observer.DownloadEnded(summary);
}

} // namespace

WalkSummary DownloadPackages(const DownloadContext& context, const QString& programFolder,
                             const std::vector<ListedPackage>& packages,
                             const FindOsVersionsGroup& findGroup, int parallel)
{
    EngineObserver& observer = context.observer;
    WalkSummary summary;
    const auto stopped = [&] {
        summary.stopped = context.stop.stop_requested();
        return summary.stopped;
    };
    const auto finish = [&] {
        if (!stopped())
            observer.DownloadEnded(summary);
    };
    const auto nothingChecked = [&] {
        observer.Message(u"Please select at least one patch to download"_s,
                         MessageIcon::Information);
    };

    if (stopped())
        return summary;
    observer.DownloadStarted();
    if (stopped())
        return summary;

    // The run's packages are journalled as they arrive; the sorted manifest files are
    // brought up to date once, when the run ends however it ends.
    struct CompactAtEnd
    {
        const QString& tree;
        ~CompactAtEnd()
        {
            QString error;
            if (!tree.isEmpty() && !CompactManifest(tree, {}, &error))
                std::fprintf(stderr, "%s\n",
                             qPrintable(u"the manifest could not be compacted: "_s + error));
        }
    } compactAtEnd{context.packageTree};

    // Temporary files that earlier runs left in the tree go, but for the partial files of
    // this run's packages, which it continues.
    const QDateTime runStart = QDateTime::currentDateTimeUtc();
    QSet<QString> targets;
    std::int64_t total = 0;
    for (const ListedPackage& package : packages) {
        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, package.row, findGroup);
        if (target.kind == PackageTargetKind::Ready) {
            targets.insert(QDir::cleanPath(target.filePath));
            total = SaturatingAdd(total, std::max<std::int64_t>(package.expectedSize, 0));
        }
    }
    RemoveStaleTemporaries(
        programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder), runStart,
        [&](const QString& target) { return targets.contains(QDir::cleanPath(target)); });

    DownloadContext inTree = context;
    inTree.folderRoot = programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
    if (parallel > 1) {
        WalkSideBySide(inTree, programFolder, packages, findGroup, parallel, total, summary);
        return summary;
    }

    for (const ListedPackage& package : packages) {
        if (context.pauseGate && !context.pauseGate->Wait(context.stop)) {
            summary.stopped = true;
            return summary;
        }
        if (stopped())
            return summary;
        summary.checkedRowSeen = true;

        const PackageRow& row = package.row;
        const PackageTarget target =
            ChoosePackageTarget(programFolder, context.catalogueMode, row, findGroup);
        if (stopped())
            return summary;
        if (target.kind == PackageTargetKind::MissingUnderscore) {
            summary.abandoned = true;
            finish();
            if (!stopped())
                observer.Message(u"Downloading Failed !!!"_s, MessageIcon::Error);
            return summary;
        }
        if (target.kind == PackageTargetKind::Refused) {
            // A name that would leave the package tree, or a URL without a file name:
            // this package fails as a failed transfer does, and the walk goes on.
            observer.Message(u"Downloading Failed"_s, MessageIcon::Error);
            if (stopped())
                return summary;
            observer.PackageEnded(package.serial, RowMark::Failed,
                                  u"the package's name cannot be stored"_s);
            ++summary.failed;
            continue;
        }

        observer.StatusText(
            u"Downloading %1 package..."_s.arg(PackageName(row)).left(kStatusChars));
        observer.PackageStarted(package.serial);
        const DownloadOutcome outcome =
            DownloadFile(inTree, row.url, target.filePath, package.expectedSize);
        if (outcome.result == DownloadResult::Stopped || stopped()) {
            summary.stopped = true;
            return summary;
        }
        const bool inPlace = Succeeded(outcome.result);
        observer.PackageEnded(package.serial, inPlace ? RowMark::Downloaded : RowMark::Failed,
                              outcome.reason);
        ++(inPlace ? summary.downloaded : summary.failed);
        summary.bytes = SaturatingAdd(summary.bytes, outcome.bytes);
    }

    if (stopped())
        return summary;
    if (!summary.checkedRowSeen)
        nothingChecked();
    finish();
    return summary;
}

} // namespace patchwell
