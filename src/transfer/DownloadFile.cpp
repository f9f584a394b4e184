#include "transfer/DownloadFile.h"

#include "model/PackageTree.h"

#include "platform/Authenticode.h"
#include "platform/HttpClient.h"
#include "platform/PauseGate.h"
#include "platform/TransferLog.h"
#include "transfer/BodySink.h"
#include "transfer/Committer.h"
#include "transfer/PartFile.h"
#include "transfer/RunObserver.h"

#include "model/Manifest.h"
#include "transfer/TransferStop.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <thread>

#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
// A connection lost while the user held the transfer is picked up where it stopped,
// this many times at most.
constexpr int kMaxResumes = 3;
// A body longer than this is written and hashed beside the thread that receives it;
// below it two threads of their own would cost more than they save.
constexpr std::int64_t kSinkFrom = 4 << 20;
// So much of a body's start is held in memory before it is written (see onBody).
constexpr std::int64_t kHeldUpTo = 1 << 20;

// Progress is recorded per block but reported at most every kProgressInterval.
class ProgressReporter
{
public:
    ProgressReporter(RunObserver& observer, std::int64_t expectedSize)
        : m_observer(observer), m_expectedSize(expectedSize)
    {}

    void Record(std::int64_t received)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastShown >= kProgressInterval)
            Show(received, now);
    }

    // Shows a count that the interval held back; one already shown is not repeated.
    void Flush(std::int64_t received)
    {
        if (received != m_shown)
            Show(received, std::chrono::steady_clock::now());
    }

private:
    void Show(std::int64_t received, std::chrono::steady_clock::time_point now)
    {
        m_observer.TransferProgress(received, m_expectedSize);
        m_shown = received;
        m_lastShown = now;
    }

    RunObserver& m_observer;
    std::int64_t m_expectedSize;
    // No count is -1, so Flush reports even a transfer that ended with 0 bytes.
    std::int64_t m_shown = -1;
    std::chrono::steady_clock::time_point m_lastShown{};
};

// Takes a network failure whatever its cause, where IsTransient leaves out TLS and downgrade
// failures. It matters only for an attempt that was paused and has bytes to continue from.
bool IsResumable(HttpOutcome outcome)
{
    return outcome == HttpOutcome::ShortBody || outcome == HttpOutcome::Network ||
           outcome == HttpOutcome::TimedOut;
}

// A failure that may pass if tried again a little later.
bool IsTransient(const HttpResult& result)
{
    switch (result.outcome) {
    case HttpOutcome::ShortBody:
    case HttpOutcome::TimedOut:
    case HttpOutcome::TooSlow:
        return true;
    case HttpOutcome::Network:
        // As curl's --retry: a refused connection or an unknown name is a wrong server
        // far more often than a passing fault, and waiting on it only delays the message.
        return result.networkCause == NetworkCause::Other;
    default:
        // A status that may pass was asked again already, as its transfer's options say.
        return false;
    }
}

struct Failure
{
    FailureKind kind = FailureKind::None;
    QString reason;

    // A default Failure is false, which is how the attempt loop tells whether refusedHead was set.
    explicit operator bool() const { return kind != FailureKind::None; }
};

// Expects a result that is not Ok: there is no case for success, which would come out as a network
// failure.
Failure FailureOf(const HttpResult& result)
{
    switch (result.outcome) {
    case HttpOutcome::HttpStatus:
        return {FailureKind::HttpStatus, u"HTTP status %1"_s.arg(result.status)};
    case HttpOutcome::ShortBody:
        return {FailureKind::ShortBody, u"short body: "_s + result.error};
    case HttpOutcome::TimedOut:
        return {FailureKind::TimedOut, u"timed out: "_s + result.error};
    case HttpOutcome::TooSlow:
        return {FailureKind::TooSlow, u"too slow: "_s + result.error};
    case HttpOutcome::Network:
        switch (result.networkCause) {
        case NetworkCause::Refused:
            return {FailureKind::Refused, u"connection refused: "_s + result.error};
        case NetworkCause::Tls:
            return {FailureKind::Tls, u"TLS: "_s + result.error};
        case NetworkCause::Downgrade:
            return {FailureKind::Downgrade, result.error};
        default:
            return {FailureKind::Network, u"network: "_s + result.error};
        }
    default:
        return {FailureKind::Network, result.error};
    }
}

// Waits for the retry delay; false when stopped first.
bool WaitBeforeRetry(std::chrono::milliseconds delay, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is always false and wait_for returns its value, so the first half is always
    // true; it only makes the wait last until the delay or a stop. stop_requested then gives the
    // answer.
    return !woken.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

// The package's line in the tree's manifest, without the stat record of the file in
// place; nullopt when not in a tree.
std::optional<ManifestEntry> EntryOf(const DownloadContext& context, const QString& localPath,
                                     const PartFile& file, std::int64_t size,
                                     const PublisherCheck& check)
{
    if (context.packageTree.isEmpty())
        return std::nullopt;
    const auto path = PathInTree(context.packageTree, localPath);
    if (!path)
        return std::nullopt;
    ManifestEntry entry;
    entry.path = *path;
    entry.size = size;
    entry.sha256 = file.Sha256Hex();
    entry.url = file.Validators().url;
    entry.etag = file.Validators().etag;
    entry.lastModified = file.Validators().lastModified;
    entry.completed = QDateTime::currentDateTimeUtc();
    if (check.verdict != PublisherCheck::Verdict::NotChecked) {
        entry.signature = VerdictWord(check.verdict);
        entry.signer = check.subject;
        entry.signerIssuer = check.issuer;
        entry.signingTime = check.signingTime;
    }
    return entry;
}

// The package's line in the tree's manifest, once it is in place; empty when written
// (or not in a tree), else why not.
QString RecordPackage(const DownloadContext& context, const QString& localPath,
                      const PartFile& file, std::int64_t size, const PublisherCheck& check)
{
    std::optional<ManifestEntry> entry = EntryOf(context, localPath, file, size, check);
    if (!entry)
        return {};
    if (const auto& stamp = file.CommittedStamp()) {
        entry->inode = stamp->inode;
        entry->mtimeUs = stamp->mtimeUs;
    }
    if (const Error error = RecordInManifest(context.packageTree, *entry, context.stop))
        return error.Prefixed(u"in place, but the manifest could not be updated"_s).Reason();
    return {};
}

// Whether a 206 continues the body in the partial file: the range this attempt asked
// for, from exactly its offset, of the body's known length, under the validator the
// request named. Anything else may be another body spliced onto the first.
bool ContinuesBody(const HttpResult& head, std::int64_t rangeFrom, const BodyValidators& known)
{
    // With 600 bytes held of a body known to be 1000, the answer must start at 600 and give a
    // total of 1000, and its Content-Length, if there is one, must be 400.
    if (rangeFrom <= 0 || head.rangeStart != rangeFrom || head.rangeTotal <= rangeFrom)
        return false;
    if (known.length >= 0 && head.rangeTotal != known.length)
        return false;
    if (head.contentLength >= 0 && head.contentLength != head.rangeTotal - rangeFrom)
        return false;
    // A weak ETag (W/) does not promise identical bytes, so it is passed over and Last-Modified
    // decides. With neither validator to compare, the body is not continued.
    if (!known.etag.isEmpty() && !known.etag.startsWith("W/"))
        return head.etag == known.etag;
    return !known.lastModified.isEmpty() && head.lastModified == known.lastModified;
}

// A 2xx head whose body must not be taken: encoded though no encoding was asked for,
// of a length other than the package's known size, or larger than the limit.
Failure RefusedBody(const DownloadContext& context, const HttpResult& head,
                    std::int64_t expectedSize)
{
    if (!head.contentEncoding.isEmpty())
        return {
            FailureKind::Network,
            u"the server encoded the body (Content-Encoding: %1), which was not asked for"_s.arg(
                QString::fromLatin1(head.contentEncoding))};
    // A 206 of another total is another body, which ContinuesBody starts over.
    const std::int64_t length = head.status == 206 ? -1 : head.contentLength;
    if (length >= 0 && context.expectedSizeIsKnown && expectedSize > 0 && length != expectedSize)
        return {FailureKind::ShortBody,
                u"the server's length, %1 bytes, disagrees with the package's size, %2 bytes"_s
                    .arg(length)
                    .arg(expectedSize)};
    if (length >= 0 && context.maxBytes > 0 && length > context.maxBytes)
        return {FailureKind::ShortBody,
                u"too large: %1 bytes, more than the limit of %2 bytes"_s.arg(length).arg(
                    context.maxBytes)};
    return {};
}

// The size and time limits, checked as the body arrives.
Failure OutOfBounds(const DownloadContext& context, std::int64_t received,
                    std::chrono::steady_clock::time_point started)
{
    if (context.maxBytes > 0 && received > context.maxBytes)
        return {FailureKind::ShortBody,
                u"too large: more than the limit of %1 bytes"_s.arg(context.maxBytes)};
    if (context.timeLimit.count() > 0 &&
        std::chrono::steady_clock::now() - started > context.timeLimit)
        return {FailureKind::TimedOut,
                u"timed out: still receiving after the limit of %1 seconds"_s.arg(
                    std::chrono::duration_cast<std::chrono::seconds>(context.timeLimit).count())};
    return {};
}

// Asks for the bytes after the received ones: only a 416 that gives the body's length
// as exactly what arrived confirms that the body is whole.
Failure ConfirmEnd(const HttpClient& client, const QString& address, std::int64_t received,
                   const PartFile& file, const std::stop_token& stop)
{
    HttpRequest request;
    request.url = address;
    request.rangeFrom = received;
    request.ifRange = file.Validators().IfRange();
    request.stop = stop;
    bool more = false;
    request.onResponse = [&](const HttpResult& head) {
        more = head.status == 206;
        return false;
    };
    const HttpResult answer = client.Get(request);
    if (answer.status == 416 && answer.rangeTotal == received)
        return {};
    if (answer.status == 416 && answer.rangeTotal > received)
        return {FailureKind::ShortBody,
                u"short body: %1 bytes of %2"_s.arg(received).arg(answer.rangeTotal)};
    if (more)
        return {
            FailureKind::ShortBody,
            u"short body: the connection closed after %1 bytes, and more follow"_s.arg(received)};
    return {FailureKind::ShortBody,
            u"length unknown: the server gave no length, and did not confirm the end after %1 "
            u"bytes"_s.arg(received)};
}

} // namespace

QString DownloadAddress(const QString& url, PackageSource source)
{
    if (source == PackageSource::ThirdParty)
        return url;
    if (url.startsWith(u"https://"_s, Qt::CaseInsensitive) ||
        url.startsWith(u"http://"_s, Qt::CaseInsensitive))
        return url;
    return u"https://"_s + url;
}

QString ProgressStartText(std::int64_t expectedSize)
{
    // 1572864 bytes give "[ 0 / 1.50 MB ]"; ProgressText, with 524288 of them received, gives
    // "[0.50 / 1.50 MB]".
    return QString::asprintf("[ 0 / %0.2f MB ]",
                             static_cast<double>(expectedSize) / kBytesPerMegabyte);
}

QString ProgressText(std::int64_t received, std::int64_t expectedSize)
{
    return QString::asprintf("[%0.2f / %0.2f MB]",
                             static_cast<double>(received) / kBytesPerMegabyte,
                             static_cast<double>(expectedSize) / kBytesPerMegabyte);
}

DownloadOutcome DownloadFile(const DownloadContext& context, const QString& url,
                             const QString& localPath, std::int64_t expectedSize)
{
    RunObserver& observer = context.observer;
    const QString address = DownloadAddress(url, context.source);
    observer.TransferStarted(expectedSize);

    const auto finish = [&](DownloadResult result) {
        observer.TransferEnded();
        return DownloadOutcome{result, FailureKind::None, {}};
    };
    const auto fail = [&](const Failure& failure) {
        observer.TransferFailed({failure.kind, failure.reason, false});
        DownloadOutcome outcome = finish(DownloadResult::Failed);
        outcome.failure = failure.kind;
        outcome.reason = failure.reason;
        return outcome;
    };

    // The body goes to a partial file beside the target, which replaces the old file
    // only once complete: a failed or stopped transfer leaves the old file as it was.
    auto owned = std::make_unique<PartFile>(
        localPath, context.folderRoot.isEmpty() ? context.packageTree : context.folderRoot,
        context.treeFolders);
    PartFile& file = *owned;
    // The publisher check's digest is taken as the bytes arrive, not read back after.
    if (context.options.publisher.Enabled() && StreamedDigestUsed())
        file.TrackSignedDigest();
    if (context.expectedSizeIsKnown && expectedSize != 0 &&
        (context.tree ? context.tree->CheckFile(localPath, expectedSize) == Wholeness::Whole
                      : file.TargetSize() == expectedSize)) {
        // Whole but unrecorded (a run was killed between the two): recorded now, so that
        // the tree verifies whole after this run.
        if (context.tree && !context.tree->IsRecorded(localPath)) {
            if (const Error unrecorded = context.tree->RecordFound(localPath, address))
                return fail({FailureKind::WriteFailed, unrecorded.Reason()});
        }
        return finish(DownloadResult::AlreadyPresent);
    }
    // The caller's stop and the process-wide one end this transfer alike.
    std::stop_source stopSource;
    const std::stop_callback callerStop(context.stop, [&] { stopSource.request_stop(); });
    const std::stop_callback processStop(ProcessTransferStop().get_token(),
                                         [&] { stopSource.request_stop(); });
    const std::stop_token stop = stopSource.get_token();
    if (stop.stop_requested())
        return finish(DownloadResult::Stopped);

    switch (file.Open(address)) {
    case PartFile::OpenResult::Opened:
        break;
    case PartFile::OpenResult::Busy:
        return fail({FailureKind::Busy, u"another transfer is writing this file"_s});
    case PartFile::OpenResult::Failed:
        return fail({FailureKind::WriteFailed,
                     u"cannot create the partial file: "_s + file.Failure().Reason()});
    }

    const HttpClient client(context.options.ForAgent(kDownloadAgent));
    ProgressReporter progress(observer, expectedSize);
    std::int64_t received = file.Size();
    bool writeFailed = false;
    bool pausedThisAttempt = false;
    bool restarted = false;
    bool restart = false;
    Failure refusedHead;
    HttpResult result;
    int retriesLeft = context.options.retries;
    std::optional<BodySink> sink;
    QByteArray held;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::milliseconds retryDelay = context.options.retryDelay;

    const auto startOver = [&] {
        if (!file.Truncate()) {
            writeFailed = true;
            return false;
        }
        received = 0;
        return true;
    };

    for (int attempt = 0;; ++attempt) {
        pausedThisAttempt = false;
        restart = false;
        refusedHead = {};
        const BodyValidators& known = file.Validators();
        HttpRequest request;
        request.url = address;
        // A body is continued only when a changed one would show, by If-Range.
        if (received > 0 && known.IfRange().isEmpty() && !startOver())
            break;
        request.rangeFrom = received;
        request.ifRange = known.IfRange();
        request.stop = stop;
        request.pauseGate = context.pauseGate;
        request.onResponse = [&](const HttpResult& head) {
            if (head.status == 204 || head.status == 205) {
                refusedHead = {FailureKind::NoContent,
                               u"no content (HTTP status %1)"_s.arg(head.status)};
                return false;
            }
            if (const Failure refused = RefusedBody(context, head, expectedSize)) {
                refusedHead = refused;
                return false;
            }
            if (head.status == 206) {
                if (ContinuesBody(head, request.rangeFrom, file.Validators())) {
                    if (file.Validators().length >= 0)
                        return true;
                    // The total becomes the length the finished body is held to.
                    BodyValidators learnt = file.Validators();
                    learnt.length = head.rangeTotal;
                    if (file.SaveValidators(learnt))
                        return true;
                    writeFailed = true;
                    return false;
                }
                // Not the range asked for: start over with a plain request, once.
                if (restarted) {
                    refusedHead = {FailureKind::Network,
                                   u"the server answered with a range that was not asked for"_s};
                } else {
                    restart = true;
                }
                startOver();
                return false;
            }
            // The whole body: a new one, a changed one, or Range not honoured.
            if (received > 0 && !startOver())
                return false;
            BodyValidators validators;
            validators.url = address;
            validators.etag = head.etag;
            validators.lastModified = head.lastModified;
            validators.length = head.contentLength;
            if (!file.SaveValidators(validators)) {
                writeFailed = true;
                return false;
            }
            return true;
        };
        request.onBody = [&](const char* data, std::size_t size) {
            const auto length = static_cast<qint64>(size);
            if (const Failure bound = OutOfBounds(context, received + length, started)) {
                refusedHead = bound;
                return BodyTake::Refused;
            }
            // The start of a body is held in memory and written by this download's own
            // thread once the transfer returns: the engine's thread, which receives for
            // every transfer, then writes nothing of a small body.
            if (!sink && received + length <= kHeldUpTo) {
                held.append(data, length);
            } else {
                if (!held.isEmpty() && !file.Write(held.constData(), held.size())) {
                    writeFailed = true;
                    return BodyTake::Refused;
                }
                held.clear();
                // A full ring holds back this transfer alone, not the engine's thread.
                if (!sink && received + length > kSinkFrom)
                    sink.emplace(file, [&client] { client.Wake(); });
                const BodyTake taken = sink                       ? sink->Take(data, size)
                                       : file.Write(data, length) ? BodyTake::Taken
                                                                  : BodyTake::Refused;
                if (taken == BodyTake::Later)
                    return taken;
                if (taken == BodyTake::Refused) {
                    writeFailed = true;
                    return taken;
                }
            }
            received += length;
            progress.Record(received);
            if (context.pauseGate && context.pauseGate->IsPaused()) {
                pausedThisAttempt = true;
                progress.Flush(received);
            }
            return BodyTake::Taken;
        };
        result = client.Get(request);
        // Whatever comes next uses the file as the bytes left it.
        if (!held.isEmpty() && !file.Write(held.constData(), held.size()))
            writeFailed = true;
        held.clear();
        if (sink && !sink->Drain())
            writeFailed = true;
        sink.reset();
        if (result.Ok() || writeFailed || refusedHead || result.outcome == HttpOutcome::Stopped)
            break;
        // The server no longer has what the partial file continues (416), or sent
        // another range: once more from the start.
        if (!restarted && (restart || (request.rangeFrom > 0 && result.status == 416))) {
            restarted = true;
            if (!startOver())
                break;
            continue;
        }
        if (pausedThisAttempt && received > 0 && IsResumable(result.outcome) &&
            attempt < kMaxResumes)
            continue;
        if (retriesLeft > 0 && IsTransient(result)) {
            --retriesLeft;
            LogTransfer(TransferLogLevel::Notice,
                        u"%1: %2; retry %3 of %4 in %5 s"_s
                            .arg(WithoutUserInfo(address), FailureOf(result).reason)
                            .arg(context.options.retries - retriesLeft)
                            .arg(context.options.retries)
                            .arg(std::max<qint64>(retryDelay.count() / 1000, 1)));
            if (!WaitBeforeRetry(retryDelay, stop)) {
                result.outcome = HttpOutcome::Stopped;
                break;
            }
            retryDelay = std::min(retryDelay * 2, TransferOptions::kMaxRetryDelay);
            continue;
        }
        break;
    }
    progress.Flush(received);

    if (writeFailed) {
        // As a failed write always has: no message, the strip stays in its error state.
        const bool diskFull = file.DiskFull();
        file.Discard();
        const Failure failure = diskFull ? Failure{FailureKind::DiskFull, u"disk full"_s}
                                         : Failure{FailureKind::WriteFailed,
                                                   u"cannot write: "_s + file.Failure().Reason()};
        observer.TransferFailed({failure.kind, failure.reason, true});
        return {DownloadResult::Failed, failure.kind, failure.reason};
    }
    if (result.outcome == HttpOutcome::Stopped) {
        // The partial file stays for the next attempt.
        return finish(DownloadResult::Stopped);
    }
    if (refusedHead) {
        file.Discard();
        return fail(refusedHead);
    }
    if (!result.Ok()) {
        // A missing or refused package is not continued later; anything else may be.
        if (!IsTransient(result))
            file.Discard();
        return fail(FailureOf(result));
    }

    const std::int64_t announced = file.Validators().length;
    const std::int64_t total = announced >= 0                                    ? announced
                               : context.expectedSizeIsKnown && expectedSize > 0 ? expectedSize
                                                                                 : -1;
    if (received == 0) {
        file.Discard();
        return fail({FailureKind::EmptyBody, u"empty body"_s});
    }
    if (total < 0 && !result.chunked) {
        // Nothing told where the body ends: a closed connection may have cut it. It
        // counts only once the server confirms that nothing follows.
        if (const Failure unconfirmed = ConfirmEnd(client, address, received, file, stop)) {
            file.Discard();
            return fail(unconfirmed);
        }
    }
    if (total >= 0 && received != total) {
        if (received > total)
            file.Discard();
        return fail(
            {FailureKind::ShortBody, u"short body: %1 bytes of %2"_s.arg(received).arg(total)});
    }
    if (context.committer && !context.options.publisher.Enabled()) {
        std::optional<ManifestEntry> entry = EntryOf(context, localPath, file, received, {});
        // The transfer's end is told first: once handed over, nothing here may fail.
        const DownloadOutcome handedOver = finish(DownloadResult::Committing);
        context.committer->Submit(std::move(owned), std::move(entry), context.packageTree,
                                  [committed = context.committed, received](const Error& failure) {
                                      DownloadOutcome outcome{DownloadResult::Downloaded,
                                                              FailureKind::None,
                                                              {},
                                                              received};
                                      if (failure)
                                          outcome = {DownloadResult::Failed,
                                                     FailureKind::WriteFailed, failure.Reason(), 0};
                                      if (committed)
                                          committed(outcome);
                                  });
        return handedOver;
    }
    // The very bytes written are checked, through the open file, never its name. The
    // check reads what is in memory while the flush waits for the disk: the two overlap.
    std::optional<std::jthread> flush;
    if (context.options.publisher.Enabled())
        flush.emplace([&file] { file.Sync(); });
    const PublisherCheck check =
        CheckPublisher(context.options.publisher, file.Descriptor(),
                       QFileInfo(localPath).fileName(), stop, file.SignedDigestHex());
    flush.reset();
    if (check.verdict == PublisherCheck::Verdict::Stopped)
        return finish(DownloadResult::Stopped);
    if (!check.Passed()) {
        file.Discard();
        return fail({FailureKind::Signature, check.reason});
    }
    if (!file.Commit())
        return fail({FailureKind::WriteFailed,
                     u"cannot put the file in place: "_s + file.Failure().Reason()});
    if (const QString unrecorded = RecordPackage(context, localPath, file, received, check);
        !unrecorded.isEmpty())
        return fail({FailureKind::WriteFailed, unrecorded});
    DownloadOutcome arrived = finish(DownloadResult::Downloaded);
    arrived.bytes = received;
    return arrived;
}

} // namespace patchwell
