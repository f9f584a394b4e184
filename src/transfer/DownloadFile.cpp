#include "transfer/DownloadFile.h"

#include "platform/HttpClient.h"
#include "platform/PauseGate.h"
#include "transfer/EngineObserver.h"
#include "transfer/PartFile.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
// A connection lost while the user held the transfer is picked up where it stopped,
// this many times at most.
constexpr int kMaxResumes = 3;

// Progress is recorded per block but reported at most every kProgressInterval.
class ProgressReporter
{
public:
    ProgressReporter(EngineObserver& observer, std::int64_t expectedSize)
        : m_observer(observer), m_expectedSize(expectedSize)
    {}

    void Record(std::int64_t received)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastShown >= kProgressInterval)
            Show(received, now);
    }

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

    EngineObserver& m_observer;
    std::int64_t m_expectedSize;
    std::int64_t m_shown = -1;
    std::chrono::steady_clock::time_point m_lastShown{};
};

std::int64_t ExistingSize(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return -1;
    return file.size();
}

bool IsResumable(HttpOutcome outcome)
{
    return outcome == HttpOutcome::ShortBody || outcome == HttpOutcome::Network ||
           outcome == HttpOutcome::TimedOut;
}

} // namespace

QString DownloadAddress(const QString& url, int catalogueMode)
{
    if (catalogueMode != 0)
        return url;
    if (url.contains(u"https://"_s, Qt::CaseInsensitive) ||
        url.startsWith(u"http://"_s, Qt::CaseInsensitive))
        return url;
    return u"https://"_s + url;
}

QString ProgressStartText(std::int64_t expectedSize)
{
    return QString::asprintf("[ 0 / %0.2f MB ]",
                             static_cast<double>(expectedSize) / kBytesPerMegabyte);
}

QString ProgressText(std::int64_t received, std::int64_t expectedSize)
{
    return QString::asprintf("[%0.2f / %0.2f MB]",
                             static_cast<double>(received) / kBytesPerMegabyte,
                             static_cast<double>(expectedSize) / kBytesPerMegabyte);
}

DownloadResult DownloadFile(const DownloadContext& context, const QString& url,
                            const QString& localPath, std::int64_t expectedSize)
{
    EngineObserver& observer = context.observer;
    const QString address = DownloadAddress(url, context.catalogueMode);
    observer.TransferStarted(expectedSize);

    const auto finish = [&](DownloadResult result) {
        observer.TransferEnded();
        return result;
    };
    const auto fail = [&] {
        observer.TransferFailed();
        observer.Message(u"Downloading Failed"_s, MessageIcon::Error);
        return finish(DownloadResult::Failed);
    };

    if (context.keepCopyOfExpectedSize && expectedSize != 0 &&
        ExistingSize(localPath) == expectedSize)
        return finish(DownloadResult::AlreadyPresent);
    if (context.stop.stop_requested())
        return finish(DownloadResult::Stopped);

    // The body goes to a temporary file beside the target, which replaces the old file
    // only once complete: a failed or stopped transfer leaves the old file as it was.
    PartFile file(localPath);
    if (!file.Open())
        return fail();

    const HttpClient client(context.options.ForAgent(kDownloadAgent));
    ProgressReporter progress(observer, expectedSize);
    std::int64_t received = 0;
    bool writeFailed = false;
    bool pausedThisAttempt = false;
    HttpResult result;

    for (int attempt = 0;; ++attempt) {
        pausedThisAttempt = false;
        HttpRequest request;
        request.url = address;
        request.rangeFrom = received;
        request.stop = context.stop;
        request.pauseGate = context.pauseGate;
        request.onResponse = [&](const HttpResult& head) {
            if (received > 0 && head.status != 206) {
                // The server sent the whole body again: start the file over.
                if (!file.Truncate()) {
                    writeFailed = true;
                    return false;
                }
                received = 0;
            }
            return true;
        };
        request.onBody = [&](const char* data, std::size_t size) {
            const auto length = static_cast<qint64>(size);
            if (!file.Write(data, length)) {
                writeFailed = true;
                return false;
            }
            received += length;
            progress.Record(received);
            if (context.pauseGate && context.pauseGate->IsPaused()) {
                pausedThisAttempt = true;
                progress.Flush(received);
            }
            return true;
        };
        result = client.Get(request);
        if (result.Ok() || writeFailed || !pausedThisAttempt || received == 0 ||
            !IsResumable(result.outcome) || attempt >= kMaxResumes)
            break;
    }
    progress.Flush(received);

    if (writeFailed) {
        // As a failed write always has: no message, the strip stays in its error state.
        file.Discard();
        observer.TransferFailed();
        return DownloadResult::Failed;
    }
    if (result.outcome == HttpOutcome::Stopped) {
        file.Discard();
        return finish(DownloadResult::Stopped);
    }
    if (!result.Ok() || !file.Commit()) {
        file.Discard();
        return fail();
    }
    return finish(DownloadResult::Downloaded);
}

} // namespace patchwell
