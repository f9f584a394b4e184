#pragma once

#include "transfer/TransferOptions.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <utility>

namespace patchwell {

class EngineObserver;
class PauseGate;

enum class DownloadResult {
    Failed,         // 0: "Downloading Failed" shown (or a write failure, left in error state)
    Downloaded,     // 1: the body was transferred whole and is in place
    AlreadyPresent, // 1: the local file already had the expected, non-zero size
    Stopped,        // the stop token ended it; nothing shown, the old file untouched
};

inline bool Succeeded(DownloadResult result)
{
    return result == DownloadResult::Downloaded || result == DownloadResult::AlreadyPresent;
}

// What a download needs from its caller: where to report, how to connect, and the
// controls of the thread it runs on.
struct DownloadContext
{
    explicit DownloadContext(EngineObserver& reportTo, TransferOptions transferOptions = {})
        : observer(reportTo), options(std::move(transferOptions))
    {}

    EngineObserver& observer;
    TransferOptions options;
    PauseGate* pauseGate = nullptr;
    std::stop_token stop;
    int catalogueMode = 0; // m_catalogueMode: 0 the Windows catalogues, else third party
    // A local file of exactly the expected size is taken as complete and kept; false
    // fetches it all the same.
    bool keepCopyOfExpectedSize = true;
};

// The progress strip is redrawn at most this often; the final value always shows.
inline constexpr std::chrono::milliseconds kProgressInterval{33};

// The address opened for `url`: unchanged in the third-party catalogue or when it
// already carries a scheme, else with "https://" in front.
QString DownloadAddress(const QString& url, int catalogueMode);

// "[ 0 / %0.2f MB ]" and "[%0.2f / %0.2f MB]".
QString ProgressStartText(std::int64_t expectedSize);
QString ProgressText(std::int64_t received, std::int64_t expectedSize);

// Copies the body of `url` into `localPath` through a temporary file in the same
// folder, renamed into place only once the body is complete.
DownloadResult DownloadFile(const DownloadContext& context, const QString& url,
                            const QString& localPath, std::int64_t expectedSize);

} // namespace patchwell
