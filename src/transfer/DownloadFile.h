#pragma once

#include "model/PackageRecord.h"
#include "transfer/TransferOptions.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>

namespace patchwell {

class Committer;
class PackageTree;
class RunObserver;
class TreeFolders;
class PauseGate;

enum class DownloadResult {
    Failed,         // 0: the transfer failed (TransferFailed says why)
    Downloaded,     // 1: the body was transferred whole and is in place
    AlreadyPresent, // 1: the local file is already whole (see PackageTree::CheckFile)
    Stopped,        // the stop token ended it; nothing shown, the old file untouched
    Committing,     // complete, and handed to the context's committer, which tells the end
};

inline bool Succeeded(DownloadResult result)
{
    return result == DownloadResult::Downloaded || result == DownloadResult::AlreadyPresent;
}

// Why a download failed.
enum class FailureKind {
    None,
    HttpStatus,  // the server answered with an error status
    NoContent,   // a 204 or 205 answer: no body
    EmptyBody,   // a 0-byte body
    ShortBody,   // fewer (or more) bytes than the server or the size cache announced
    TimedOut,    // no answer, or no data for the stall time
    TooSlow,     // below the minimum speed for a whole window
    Refused,     // the connection was refused
    Tls,         // the TLS handshake or the peer's verification failed
    Downgrade,   // a redirect away from HTTPS
    Network,     // another network failure (name, protocol, redirects...)
    DiskFull,    // no space left, or a file-size limit
    WriteFailed, // the file could not be created, written or put in place
    Busy,        // another transfer is writing the same file
    UnsafeName,  // the package's name cannot be stored in the tree
    Signature,   // the publisher check refused the body
};

// A download's result with its reason. Converts to DownloadResult, so that callers
// that only need the result read it as before.
struct DownloadOutcome
{
    DownloadResult result = DownloadResult::Failed;
    FailureKind failure = FailureKind::None;
    QString reason;         // a short text for people, e.g. "HTTP status 404"; empty unless Failed
    std::int64_t bytes = 0; // the package's length when it arrived (Downloaded)

    operator DownloadResult() const { return result; }
};

// What a download needs from its caller: where to report, how to connect, and the
// controls of the thread it runs on.
struct DownloadContext
{
    explicit DownloadContext(RunObserver& reportTo, TransferOptions transferOptions = {})
        : observer(reportTo), options(std::move(transferOptions))
    {}

    RunObserver& observer;
    TransferOptions options;
    PauseGate* pauseGate = nullptr;
    std::stop_token stop;
    // Which rules the package's address follows (see DownloadAddress).
    PackageSource source = PackageSource::Windows;
    // Judges whether the file in place is whole already (a damaged one is replaced);
    // without it a file of the expected, non-zero size is.
    const PackageTree* tree = nullptr;
    // The package tree whose manifest records each package completed in it; empty: no
    // manifest (the databases).
    QString packageTree;
    // The folder below which the target's folders are made when missing and reached
    // without following a link (the package tree); empty: packageTree, and without that
    // the target's folder must exist.
    QString folderRoot;
    // False when the expected size given to DownloadFile is only a placeholder (the
    // databases): a local file of that size is then fetched all the same, and a body whose
    // length the server did not give is never judged by it.
    bool expectedSizeIsKnown = true;
    // A body longer than this many bytes fails as too large; 0: no limit.
    std::int64_t maxBytes = 0;
    // A transfer still under way this long after it began fails as too long (time held
    // at the pause gate counts too: the limit bounds the run); 0: no limit.
    std::chrono::milliseconds timeLimit{0};
    // With a committer, a complete body that needs no publisher check is handed to it
    // (DownloadFile then returns Committing at once) and `committed` hears, on the
    // committer's thread, how it ended: Downloaded, or Failed with the reason.
    Committer* committer = nullptr;
    // The folders of folderRoot held open for a run (they outlive the committer).
    TreeFolders* treeFolders = nullptr;
    std::function<void(const DownloadOutcome&)> committed;
};

// The progress strip is redrawn at most this often; the final value always shows.
inline constexpr std::chrono::milliseconds kProgressInterval{33};

// The address opened for `url`: unchanged for a third-party package or when it starts
// with a scheme ("http://" or "https://", any letter case), else with "https://" in
// front.
QString DownloadAddress(const QString& url, PackageSource source);

// "[ 0 / %0.2f MB ]" and "[%0.2f / %0.2f MB]".
QString ProgressStartText(std::int64_t expectedSize);
QString ProgressText(std::int64_t received, std::int64_t expectedSize);

// Copies the body of `url` into `localPath` through a partial file in the same folder
// (see PartFile), renamed into place only once the body is complete: its length is the
// server's Content-Length or Content-Range total, or, when the server gave none, the
// expected size when that is known; an empty body or a 204/205 answer is a failure.
// A failure or a stop leaves the file already in place as it was; a stop or a transfer
// failure that may pass keeps the partial file for the next attempt, which continues it
// when the server's copy did not change. A package completed inside
// context.packageTree is recorded in its manifest. With publisher roots in the options,
// the complete body is checked (PublisherCheck) before it is put in place; a body that
// fails is removed with its validators, so it is never continued into a good one.
DownloadOutcome DownloadFile(const DownloadContext& context, const QString& url,
                             const QString& localPath, std::int64_t expectedSize);

} // namespace patchwell
