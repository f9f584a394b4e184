#include "transfer/DatabaseFetch.h"

#include "transfer/PartFile.h"

#include "platform/AtomicFile.h"
#include "platform/PrivateProfile.h"
#include "platform/Saturating.h"
#include "transfer/RunObserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr qint64 kDecryptChunkBytes = 1 << 20;

} // namespace

const std::vector<DatabaseFileInfo>& DatabaseFiles()
{
    static const std::vector<DatabaseFileInfo> files = {
        {DatabaseFile::SizeList,
         u"/uploaded/AppPolFile/Patchsize.BIN"_s,
         QString::fromLatin1(kSizeCacheName),
         {}},
        {DatabaseFile::Win10Urls, u"/uploaded/AppPolFile/WIN10_1234.BIN"_s, u"WIN10_1234.BIN"_s,
         u"Win10_1234Dec.ini"_s},
        {DatabaseFile::Win10Patches, u"/uploaded/AppPolFile/WIN10_5678.BIN"_s, u"WIN10_5678.BIN"_s,
         u"Win10_5678Dec.ini"_s},
        {DatabaseFile::ThirdPartyUrls, u"/uploaded/AppPolFile/MSTP_1234.BIN"_s, u"MSTP_1234.BIN"_s,
         u"MSTP_1234Dec.ini"_s},
        {DatabaseFile::ThirdPartyApps, u"/uploaded/AppPolFile/MSTP_5678.BIN"_s, u"MSTP_5678.BIN"_s,
         u"MSTP_5678Dec.ini"_s},
        {DatabaseFile::OsVersionUrls, u"/uploaded/AppPolFile/1234.BIN"_s, u"1234.BIN"_s,
         u"1234Dec.ini"_s},
        {DatabaseFile::OsVersions, u"/uploaded/AppPolFile/5678.BIN"_s, u"5678.BIN"_s,
         u"5678Dec.ini"_s},
    };
    return files;
}

const DatabaseFileInfo& DatabaseFileInfoOf(DatabaseFile file)
{
    for (const auto& info : DatabaseFiles()) {
        if (info.id == file)
            return info;
    }
    throw std::invalid_argument("unknown database file");
}

QString ConsoleServerUrl(const Settings& settings, const QString& remotePath)
{
    return u"https://"_s + settings.server + remotePath;
}

QString LocalCopyPath(const Settings& settings, DatabaseFile file)
{
    return settings.programFolder + u'/' + DatabaseFileInfoOf(file).localName;
}

QString PlainCopyPath(const Settings& settings, DatabaseFile file)
{
    const QString& name = DatabaseFileInfoOf(file).plainName;
    return name.isEmpty() ? QString() : settings.plainFolder + u'/' + name;
}

void DeletePlainCopies(const Settings& settings)
{
    for (const DatabaseFileInfo& info : DatabaseFiles()) {
        if (const QString plain = PlainCopyPath(settings, info.id); !plain.isEmpty())
            QFile::remove(plain);
    }
}

QString SizeCachePath(const Settings& settings)
{
    return LocalCopyPath(settings, DatabaseFile::SizeList);
}

namespace {

// The start-up transfers that run at once.
constexpr std::size_t kStartupTransfers = 4;

// What one transfer would have shown: its failures, held until every transfer has ended,
// and how far it got, which the fetch's own thread reads while it runs.
class HeldReports final : public RunObserver
{
public:
    void TransferStarted(std::int64_t) override { m_started = true; }
    void TransferProgress(std::int64_t received, std::int64_t) override { m_received = received; }
    void TransferFailed(const TransferFailure& failure) override { m_failures.push_back(failure); }

    bool Started() const { return m_started; }
    std::int64_t Received() const { return m_received; }

    void Replay(RunObserver& observer) const
    {
        for (const TransferFailure& failure : m_failures)
            observer.TransferFailed(failure);
    }

private:
    std::atomic<bool> m_started = false;
    std::atomic<std::int64_t> m_received = 0;
    std::vector<TransferFailure> m_failures;
};

struct FetchJob
{
    QString url;
    QString target;
    QString name; // what the file is called where it ends up
    DownloadOutcome outcome;
    HeldReports reports;
    bool ended = false;
};

// Runs the jobs side by side, a few at a time, and returns once all have ended. Each
// fetches whatever the local copy holds: no copy is kept because of its size. The
// transfers run on threads of their own; this thread alone reports where they stand.
void RunSideBySide(std::vector<FetchJob>& jobs, const DownloadContext& context,
                   const QString& programFolder)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ended = 0;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            DownloadContext quiet(jobs[i].reports, context.options);
            quiet.pauseGate = context.pauseGate;
            quiet.stop = context.stop;
            quiet.source = context.source;
            // The expected size of a database is a placeholder, not its length.
            quiet.expectedSizeIsKnown = false;
            // A console that trickles or sends without end never holds the run.
            quiet.maxBytes = context.options.databaseMaxBytes;
            quiet.timeLimit = context.options.databaseTimeLimit;
            // Written in this user's staging folder of the program folder and renamed from
            // there: another account sharing the folder never reaches the bytes.
            quiet.folderRoot = programFolder;
            jobs[i].outcome =
                DownloadFile(quiet, jobs[i].url, jobs[i].target, kDatabasePlaceholderSize);
            std::lock_guard lock(mutex);
            jobs[i].ended = true;
            ++ended;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> transfers;
    std::optional<FetchProgress> shown;
    for (bool first = true, done = false; !done; first = false) {
        // The transfers start once the first report, where nothing has ended, is out.
        if (!first && transfers.empty()) {
            for (std::size_t n = 0; n < std::min(kStartupTransfers, jobs.size()); ++n)
                transfers.emplace_back(work);
        }
        FetchProgress progress;
        progress.files = static_cast<int>(jobs.size());
        {
            std::unique_lock lock(mutex);
            // The first report goes out at once; the others at most every interval.
            if (!first)
                changed.wait_for(lock, kProgressInterval, [&] { return ended == jobs.size(); });
            done = ended == jobs.size();
            for (const FetchJob& job : jobs) {
                progress.received = SaturatingAdd(progress.received, job.reports.Received());
                if (job.ended) {
                    ++progress.ended;
                    if (!Succeeded(job.outcome.result))
                        ++progress.failed;
                } else if (job.reports.Started())
                    progress.underWay.append(job.name);
            }
        }
        if (context.stop.stop_requested() || progress == shown)
            continue;
        context.observer.DatabaseFetchProgress(progress);
        shown = std::move(progress);
    }
}

// The transfers run first; afterwards each failed file shows its box, in the order of
// the jobs. Returns how many failed.
int FetchAndReport(std::vector<FetchJob>& jobs, const Settings& settings,
                   const DownloadContext& context,
                   const std::function<void(FetchJob&)>& afterTransfers = {})
{
    RunObserver& observer = context.observer;
    observer.TransferStarted(kDatabasePlaceholderSize);

    RunSideBySide(jobs, context, settings.programFolder);
    int failures = 0;
    for (FetchJob& job : jobs) {
        if (afterTransfers)
            afterTransfers(job);
        job.reports.Replay(observer);
        observer.DatabaseFetched(job.name, job.outcome);
        if (!Succeeded(job.outcome.result))
            ++failures;
    }
    observer.TransferEnded();
    observer.DatabaseFetchEnded(failures);
    return failures;
}

std::vector<FetchJob> DatabaseJobs(const Settings& settings)
{
    std::vector<FetchJob> jobs(DatabaseFiles().size() - 1);
    std::size_t i = 0;
    for (const auto& info : DatabaseFiles()) {
        if (info.id == DatabaseFile::SizeList)
            continue;
        jobs[i].url = ConsoleServerUrl(settings, info.remotePath);
        jobs[i].target = LocalCopyPath(settings, info.id);
        jobs[i].name = info.localName;
        ++i;
    }
    return jobs;
}

} // namespace

int RunStartupFetch(const Settings& settings, const DownloadContext& context)
{
    // A program folder named by a setting may not exist yet: the first fetch makes it.
    QDir().mkpath(settings.programFolder);
    // The server's size list replaces the size cache only once it has arrived whole: it
    // comes to a file of its own, renamed over the cache under the lock the cache's own
    // writes take.
    const QString sizeCache = SizeCachePath(settings);
    // It arrives in this user's staging folder, which no other account can reach, and
    // goes from there straight over the cache. Its name is always the same, so that a cut
    // fetch's partial file is continued or replaced by the next one instead of piling up.
    const QString arrival = settings.programFolder + u'/' + PartFile::StagingFolderName() + u'/' +
                            QString::fromLatin1(kTemporaryPrefix) +
                            QString::fromLatin1(kSizeCacheName) + u".new"_s;

    std::vector<FetchJob> databases = DatabaseJobs(settings);
    std::vector<FetchJob> jobs(databases.size() + 1);
    jobs[0].url = ConsoleServerUrl(settings, DatabaseFileInfoOf(DatabaseFile::SizeList).remotePath);
    jobs[0].target = arrival;
    jobs[0].name = QString::fromLatin1(kSizeCacheName);
    for (std::size_t i = 0; i < databases.size(); ++i) {
        jobs[i + 1].url = databases[i].url;
        jobs[i + 1].target = databases[i].target;
        jobs[i + 1].name = databases[i].name;
    }
    const int failures = FetchAndReport(jobs, settings, context, [&](FetchJob& job) {
        if (&job != &jobs[0] || job.outcome.result != DownloadResult::Downloaded)
            return;
        if (const Error error = PrivateProfile::ReplaceFile(sizeCache, arrival)) {
            const QString reason = error.Prefixed(u"cannot put the size list in place"_s).Reason();
            job.outcome = {DownloadResult::Failed, FailureKind::WriteFailed, reason};
            job.reports.TransferFailed({FailureKind::WriteFailed, reason, false});
        }
    });
    RemoveEmptyStagingFolder(settings.programFolder);
    return failures;
}

int FetchDatabases(const Settings& settings, const DownloadContext& context)
{
    QDir().mkpath(settings.programFolder);
    std::vector<FetchJob> jobs = DatabaseJobs(settings);
    const int failures = FetchAndReport(jobs, settings, context);
    RemoveEmptyStagingFolder(settings.programFolder);
    return failures;
}

namespace {

// XORs count bytes, which stand at offset in their file, with the repeating key: eight
// bytes at a time, the key turned to start where offset falls in it.
void Unscramble(char* bytes, qint64 count, const ScrambleKey& key, qint64 offset)
{
    ScrambleKey turned{};
    for (std::size_t j = 0; j < turned.size(); ++j)
        turned[j] = key[static_cast<std::size_t>((offset + static_cast<qint64>(j)) % 8)];
    std::uint64_t word = 0;
    std::memcpy(&word, turned.data(), sizeof word);
    qint64 i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t part = 0;
        std::memcpy(&part, bytes + i, sizeof part);
        part ^= word;
        std::memcpy(bytes + i, &part, sizeof part);
    }
    for (; i < count; ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ turned[i % 8]);
}

// Unscrambles source from its start, handing each piece of the plain text to take,
// which answers false to end the walk early. False when source could not be read.
template <typename Take> bool ForEachPlainPiece(QFile& source, const ScrambleKey& key, Take take)
{
    // A small database needs no large block: each fresh one costs its pages.
    const qint64 rest = source.size() - source.pos();
    QByteArray block(std::clamp<qint64>(rest + 1, 1, kDecryptChunkBytes), Qt::Uninitialized);
    QByteArray plain;
    qint64 offset = 0;
    for (;;) {
        const qint64 count = source.read(block.data(), block.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        Unscramble(block.data(), count, key, offset);
        // The plain copy is written as text: each line feed becomes CR LF (at most two
        // output bytes per input byte).
        plain.resize(2 * count);
        const char* in = block.constData();
        const char* const end = in + count;
        char* out = plain.data();
        while (in < end) {
            const auto* feed = static_cast<const char*>(std::memchr(in, '\n', end - in));
            const char* stop = feed ? feed : end;
            out = std::copy(in, stop, out);
            if (!feed)
                break;
            *out++ = '\r';
            *out++ = '\n';
            in = feed + 1;
        }
        plain.resize(out - plain.constData());
        if (!take(QByteArrayView(plain)))
            return true;
        offset += count;
    }
}

// Whether the plain copy, a file of its own rather than a link, already holds what
// unscrambling source gives. Then it is left alone: no write, no wait for the disk, and
// whoever parsed it keeps what they parsed.
bool PlainCopyIsCurrent(const FileDescriptor& sourceFile, const QString& destinationPath,
                        const ScrambleKey& key)
{
    const auto copyFile = OpenOwnFileAt(destinationPath);
    if (!copyFile || !copyFile->Valid())
        return false;
    QFile source;
    QFile copy;
    if (!source.open(sourceFile.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
        !copy.open(copyFile->Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    bool same = true;
    QByteArray held;
    const bool read = ForEachPlainPiece(source, key, [&](QByteArrayView plain) {
        held.resize(plain.size());
        same = copy.read(held.data(), plain.size()) == plain.size() && plain == held;
        return same;
    });
    return read && same && copy.atEnd();
}

} // namespace

Error DecryptDatabaseFile(const QString& sourcePath, const QString& destinationPath,
                          const ScrambleKey& key, FileTrust sourceTrust,
                          AtomicFile::Durability durability)
{
    const auto opened =
        sourceTrust == FileTrust::OwnFile ? OpenOwnFileAt(sourcePath) : OpenNamedFile(sourcePath);
    const auto cannotOpen = [](const Error& error) {
        return Error(error.Kind(), u"cannot read "_s + error.Reason());
    };
    if (!opened)
        return cannotOpen(opened.Failure());
    const FileDescriptor& sourceFile = *opened;
    if (!sourceFile)
        return cannotOpen(FileFailure(sourcePath, ENOENT));
    if (PlainCopyIsCurrent(sourceFile, destinationPath, key))
        return {};
    const auto cannotRead = [&](const QString& reason) {
        return Error::Failed(u"cannot read "_s + QDir::toNativeSeparators(sourcePath) + u": "_s +
                             reason);
    };
    QFile source;
    if (!source.open(sourceFile.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
        !source.seek(0))
        return cannotRead(source.errorString());
    // The old plain copy stays until the new one is written whole.
    AtomicFile destination(destinationPath, durability);
    const auto fail = [&](const QString& reason) {
        return Error::Failed(u"cannot write "_s + QDir::toNativeSeparators(destinationPath) +
                             u": "_s + reason);
    };
    if (!destination.Open())
        return fail(destination.Failure().Reason());

    const bool read = ForEachPlainPiece(
        source, key, [&](QByteArrayView plain) { return destination.Write(plain); });
    if (!read) {
        destination.Cancel();
        return cannotRead(source.errorString());
    }
    // A failed write shows here too: the copy is gone and its reason kept.
    if (!destination.Commit())
        return fail(destination.Failure().Reason());
    return {};
}

bool LooksLikeCatalogueText(QByteArrayView plain)
{
    constexpr qsizetype kJudged = 64 * 1024;
    const QByteArrayView start = plain.first(std::min(plain.size(), kJudged));
    const auto control = std::count_if(start.begin(), start.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
    });
    // One in fifty leaves room for a stray byte in real text.
    if (control * 50 > start.size())
        return false;
    // Another key that keeps the bytes printable (one that differs from the right one in
    // the low bits only) still leaves no section header, and no line break but by chance.
    bool content = false;
    for (qsizetype at = 0; at < start.size();) {
        qsizetype end = start.indexOf('\n', at);
        if (end < 0)
            end = start.size();
        const QByteArrayView line = start.sliced(at, end - at).trimmed();
        if (line.startsWith('[') && line.contains(']'))
            return true;
        content = content || !(line.isEmpty() || line.startsWith(';'));
        at = end + 1;
    }
    // A catalogue with nothing to list may hold a comment alone; one read with another
    // key whose first byte happens to stay a ';' is mostly bytes past ASCII.
    const auto high = std::count_if(start.begin(), start.end(),
                                    [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
    return !content && high * 10 <= start.size();
}

bool FileLooksLikeCatalogueText(int descriptor)
{
    QByteArray start(64 * 1024, Qt::Uninitialized);
    const std::int64_t read = ReadAt(descriptor, start.data(), start.size(), 0);
    return read <= 0 || LooksLikeCatalogueText(QByteArrayView(start).first(read));
}

Result<PlainCopy> DecryptDatabase(const Settings& settings, DatabaseFile file)
{
    const QString plain = PlainCopyPath(settings, file);
    if (plain.isEmpty())
        return PlainCopy::Absent;
    // Whatever keeps a plain copy from being written is said as such, never as a refusal
    // of the database.
    const auto notWritten = [](const Error& error) { return Error::Failed(error.Reason()); };
    if (const Error unusable = EnsurePrivateFolder(settings.plainFolder))
        return notWritten(unusable.Prefixed(u"cannot use the plain-copy folder"_s));
    const QString scrambled = LocalCopyPath(settings, file);
    // A plain copy an earlier run left (one killed before it could delete it) must not
    // stand in for a database that is gone or refused: the load then finds no database.
    const auto local = OpenOwnFileAt(scrambled);
    if (!local || !local->Valid()) {
        QFile::remove(plain);
        if (local)
            return PlainCopy::Absent;
        return Error(ErrorKind::Refused, local.Failure().Reason());
    }
    // Every load remakes the plain copy, or keeps it only when it holds what the database
    // gives (PlainCopyIsCurrent): one a crash cut short is never read, so it needs no
    // wait for the disk.
    if (const Error written = DecryptDatabaseFile(
            scrambled, plain, settings.key, FileTrust::OwnFile, AtomicFile::Durability::Scratch))
        return notWritten(written);
    // Another key gives bytes, not a catalogue: without this the load would list nothing
    // and say nothing.
    if (const auto copy = OpenOwnFileAt(plain);
        copy && copy->Valid() && !FileLooksLikeCatalogueText(copy->Get())) {
        QFile::remove(plain);
        return PlainCopy::NotText;
    }
    return PlainCopy::Made;
}

} // namespace patchwell
