#include "transfer/DownloadWalk.h"

#include "model/Manifest.h"
#include "platform/PauseGate.h"
#include "platform/Saturating.h"
#include "transfer/Committer.h"
#include "transfer/PartFile.h"

#include <QDateTime>
#include <QDir>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// A package named as one of our temporary files would be taken for one: removed by the
// next run's clean-up, and never whole for verify.
bool NameIsReserved(const PackageTarget& target)
{
    return target.kind == PackageTargetKind::Ready &&
           IsTemporaryName(target.filePath.mid(target.filePath.lastIndexOf(u'/') + 1));
}

// The one progress strip of a run whose transfers overlap: it is shown once for the
// bytes the whole run expects and moves with what every transfer received. A transfer
// that is over counts in full whatever its outcome, so that the strip ends full.
// Transfers report from their own threads; the strip reports one event at a time.
class RunStrip
{
public:
    RunStrip(RunObserver& target, std::stop_token stop, std::int64_t total)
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

    void Failed(const TransferFailure& failure)
    {
        std::lock_guard lock(m_mutex);
        if (m_shown && !m_stop.stop_requested())
            m_target.TransferFailed(failure);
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
    RunObserver& m_target;
    std::stop_token m_stop;
    const std::int64_t m_total;
    std::int64_t m_done = 0;
    std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> m_flying; // received, expected
    bool m_shown = false;
    std::int64_t m_lastValue = -1;
    std::chrono::steady_clock::time_point m_lastTime{};
};

// What one transfer of a run with several side by side reports: its strip events go to
// the run's strip.
class TransferShare final : public RunObserver
{
public:
    TransferShare(RunStrip& strip, std::size_t transfer) : m_strip(strip), m_transfer(transfer) {}

    void TransferStarted(std::int64_t expectedSize) override
    {
        m_strip.Begin(m_transfer, expectedSize);
    }
    void TransferProgress(std::int64_t received, std::int64_t) override
    {
        m_strip.Progress(m_transfer, received);
    }
    void TransferFailed(const TransferFailure& failure) override { m_strip.Failed(failure); }
    // The walk ends the transfer's share once DownloadFile returned, which a failed
    // write does without this event.
    void TransferEnded() override {}

private:
    RunStrip& m_strip;
    std::size_t m_transfer;
};

// The state a side-by-side run shares between its walk and its transfers.
struct SideBySide
{
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int committing = 0; // complete bodies the committer has not put in place yet
    QSet<QString> busyTargets;
    int downloaded = 0;
    int failed = 0;
    std::int64_t bytes = 0;
    // Where failed packages went: their folders go at the end if they hold nothing.
    std::vector<PackageTarget> failedTargets;
    std::atomic<bool> transferStopped = false; // a transfer ended by the process's stop
    // Reports of the transfer threads, for the walk's thread to pass on.
    std::deque<std::function<void(RunObserver&)>> mail;
};

// Hands the reports of the transfer threads to the walk's own thread, which alone
// reports to the observer: whoever stops the walk has one thread to deal with.
class Mailbox final : public RunObserver
{
public:
    explicit Mailbox(SideBySide& run) : m_run(run) {}

    void PackageEnded(const PackageEnd& end) override
    {
        Post([=](RunObserver& to) { to.PackageEnded(end); });
    }
    void TransferStarted(std::int64_t expectedSize) override
    {
        Post([=](RunObserver& to) { to.TransferStarted(expectedSize); });
    }
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override
    {
        Post([=](RunObserver& to) { to.TransferProgress(received, expectedSize); });
    }
    void TransferFailed(const TransferFailure& failure) override
    {
        Post([=](RunObserver& to) { to.TransferFailed(failure); });
    }
    void TransferEnded() override
    {
        Post([](RunObserver& to) { to.TransferEnded(); });
    }

private:
    void Post(std::function<void(RunObserver&)> report)
    {
        {
            std::lock_guard lock(m_run.mutex);
            m_run.mail.push_back(std::move(report));
        }
        // After the lock, so that the walk's thread does not wake to wait for it. Never a
        // transfer's last word: the run outlives it.
        m_run.changed.notify_all();
    }

    SideBySide& m_run;
};

// Starts the packages in list order, at most `parallel` at a time, one at a time per
// target file.
// Folds the run's journal into the manifest's files, once, when the run ends however it
// ends.
class ManifestCompaction
{
public:
    ManifestCompaction(QString treeRoot, QString signingKey)
        : m_treeRoot(std::move(treeRoot)), m_signingKey(std::move(signingKey))
    {}
    ~ManifestCompaction() { Run(); }
    ManifestCompaction(const ManifestCompaction&) = delete;
    ManifestCompaction& operator=(const ManifestCompaction&) = delete;

    // Why it failed; empty when it did not (or ran before).
    QString Run()
    {
        if (m_done)
            return {};
        m_done = true;
        if (const Error error = CompactManifest(m_treeRoot))
            return error.Prefixed(u"the manifest could not be compacted"_s).Reason();
        // Right after the sums it signs, so that a copy of the tree finds the two agreeing.
        if (m_signingKey.isEmpty())
            return {};
        if (const Error error = SignManifest(m_treeRoot, m_signingKey))
            return error.Prefixed(u"SHA256SUMS could not be signed"_s).Reason();
        return {};
    }

private:
    QString m_treeRoot;
    QString m_signingKey;
    bool m_done = false;
};

void Walk(const DownloadContext& context, const PackageTree& tree,
          const std::vector<PackageRecord>& packages, ManifestCompaction& compaction, int parallel,
          std::int64_t total, WalkSummary& summary,
          std::chrono::steady_clock::time_point runStarted)
{
    RunObserver& observer = context.observer;
    SideBySide run;
    Mailbox mailbox(run);
    // One transfer at a time shows on the strip as it goes; several share one strip that
    // counts the bytes of the whole run.
    const bool oneAtATime = parallel <= 1;
    RunStrip strip(mailbox, context.stop, total);
    const auto endRun = [&] {
        summary.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - runStarted)
                                   .count();
        summary.manifestProblem = compaction.Run();
        observer.DownloadEnded(summary);
    };
    // Any thread may ask; only the walk's own thread notes it in the summary.
    const auto halted = [&] { return context.stop.stop_requested() || run.transferStopped; };
    const auto stopped = [&] {
        summary.stopped = halted();
        return summary.stopped;
    };
    // On the walk's thread: passes on what the transfers reported; after a stop, nothing.
    const auto deliver = [&] {
        for (;;) {
            std::function<void(RunObserver&)> report;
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
        waitUntil([&] { return run.inFlight == 0 && run.committing == 0; });
        {
            std::lock_guard lock(jobMutex);
            noMoreJobs = true;
        }
        jobsChanged.notify_all();
        for (std::jthread& worker : workers)
            worker.join();
        workers.clear();
        for (const PackageTarget& target : run.failedTargets)
            tree.RemoveEmptyFolders(target);
        run.failedTargets.clear();
        deliver();
        summary.downloaded = run.downloaded;
        summary.failed = run.failed;
        summary.bytes = run.bytes;
    };

    // Reports a package's end, on the thread that saw it.
    const auto ended = [&](const PackageRecord& package, const PackageTarget& target,
                           const DownloadOutcome& outcome) {
        if (outcome.result == DownloadResult::Stopped)
            run.transferStopped = true;
        if (halted())
            return;
        const bool inPlace = Succeeded(outcome.result);
        mailbox.PackageEnded({package.id, inPlace, outcome.result == DownloadResult::AlreadyPresent,
                              outcome.failure, outcome.reason, outcome.bytes});
        std::lock_guard lock(run.mutex);
        ++(inPlace ? run.downloaded : run.failed);
        if (!inPlace)
            run.failedTargets.push_back(target);
        run.bytes = SaturatingAdd(run.bytes, outcome.bytes);
    };
    // After the transfers, so that it is gone before the state its reports use; the
    // tree's folders outlive the files it holds.
    TreeFolders folders(context.folderRoot);
    Committer committer(context.stop);

    const auto transfer = [&](std::size_t index, const QString& path, const PackageTarget& target) {
        const QString& filePath = target.filePath;
        const PackageRecord& package = packages[index];
        bool handedOver = false;
        try {
            TransferShare share(strip, index);
            DownloadContext own(oneAtATime ? static_cast<RunObserver&>(mailbox) : share,
                                context.options);
            own.pauseGate = context.pauseGate;
            own.stop = context.stop;
            own.source = package.source;
            own.tree = &tree;
            own.packageTree = context.packageTree;
            own.folderRoot = context.folderRoot;
            own.expectedSizeIsKnown = context.expectedSizeIsKnown;
            // The next package starts while this one is put in place; its target stays
            // busy until then.
            own.committer = &committer;
            own.treeFolders = &folders;
            own.committed = [&ended, &run, &package, path, target](const DownloadOutcome& outcome) {
                try {
                    ended(package, target, outcome);
                } catch (const std::exception&) {
                    // Out of memory while reporting: the package still frees its target.
                }
                std::lock_guard lock(run.mutex);
                --run.committing;
                run.busyTargets.remove(path);
                run.changed.notify_all();
            };
            {
                std::lock_guard lock(run.mutex);
                ++run.committing;
            }
            DownloadOutcome outcome;
            try {
                outcome = DownloadFile(own, package.row.url, filePath, package.size);
            } catch (const std::exception&) {
                outcome.reason = u"out of memory"_s;
            }
            handedOver = outcome.result == DownloadResult::Committing;
            if (!handedOver) {
                std::lock_guard lock(run.mutex);
                --run.committing;
            }
            strip.Finish(index);
            if (!handedOver)
                ended(package, target, outcome);
        } catch (const std::exception&) {
            // Out of memory while reporting: the package still frees its place.
        }
        strip.Finish(index);
        std::lock_guard lock(run.mutex);
        --run.inFlight;
        if (!handedOver)
            run.busyTargets.remove(path);
        run.changed.notify_all();
    };

    for (std::size_t index = 0; index < packages.size(); ++index) {
        // A package's turn comes once a transfer is free, and after what the ones before it
        // reported: one at a time, each package has ended before the next is looked at.
        if (!waitUntil([&] { return run.transferStopped || run.inFlight < parallel; }))
            break;
        // A run held before its next package first shows the ends of those put in place.
        if (context.pauseGate && context.pauseGate->IsPaused() &&
            !waitUntil([&] { return run.committing == 0; }))
            break;
        if (context.pauseGate && !context.pauseGate->Wait(context.stop)) {
            summary.stopped = true;
            break;
        }
        if (stopped())
            break;
        summary.checkedRowSeen = true;

        const PackageRecord& package = packages[index];
        const PackageRow& row = package.row;
        const PackageTarget target = tree.Target(package);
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
            endRun();
            return;
        }
        const bool reserved = NameIsReserved(target);
        if (target.kind == PackageTargetKind::Refused || reserved) {
            // A name that would leave the package tree, or a URL without a file name:
            // this package fails as a failed transfer does, and the walk goes on.
            observer.PackageEnded({package.id, false, false, FailureKind::UnsafeName,
                                   reserved ? u"the package's name is reserved"_s
                                            : u"the package's name cannot be stored"_s,
                                   0});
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
        }
        deliver();
        observer.PackageStarted(package.id, row);
        startTransfer([&transfer, index, path, target] { transfer(index, path, target); });
    }

    joinTransfers();
    if (stopped())
        return;
    strip.Close();
    deliver();
    endRun();
}

} // namespace

WalkSummary DownloadPackages(const DownloadContext& context, const PackageTree& tree,
                             const std::vector<PackageRecord>& packages, int parallel)
{
    RunObserver& observer = context.observer;
    WalkSummary summary;
    if (context.stop.stop_requested()) {
        summary.stopped = true;
        return summary;
    }
    const auto runStarted = std::chrono::steady_clock::now();
    observer.DownloadStarted();
    if (context.stop.stop_requested()) {
        summary.stopped = true;
        return summary;
    }

    // The run's packages are journalled as they arrive; the sorted manifest files are
    // brought up to date once, when the run ends however it ends.
    const QString manifestRoot = context.packageTree.isEmpty() ? tree.Root() : context.packageTree;
    ManifestCompaction compaction(manifestRoot, context.options.signingKey);

    // Temporary files that earlier runs left in the tree go, but for the partial files of
    // this run's packages, which it continues.
    const QDateTime runStart = QDateTime::currentDateTimeUtc();
    QSet<QString> targets;
    std::int64_t total = 0;
    for (const PackageRecord& package : packages) {
        const PackageTarget target = tree.Target(package);
        if (target.kind == PackageTargetKind::Ready && !NameIsReserved(target)) {
            targets.insert(QDir::cleanPath(target.filePath));
            total = SaturatingAdd(total, std::max<std::int64_t>(package.size, 0));
        }
    }
    RemoveStaleTemporaries(tree.Root(), runStart, [&](const QString& target) {
        return targets.contains(QDir::cleanPath(target));
    });

    DownloadContext inTree = context;
    inTree.folderRoot = tree.Root();
    inTree.packageTree = manifestRoot;
    Walk(inTree, tree, packages, compaction, std::max(parallel, 1), total, summary, runStarted);
    // The tree travels: an empty staging folder does not go with it.
    RemoveEmptyStagingFolder(tree.Root());
    return summary;
}

} // namespace patchwell
