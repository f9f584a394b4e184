#pragma once

#include "model/PackageTree.h"
#include "model/PatchId.h"
#include "transfer/DownloadFile.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace patchwell {

// How a download run ended.
struct WalkSummary
{
    int downloaded = 0; // packages in place
    int failed = 0;
    bool checkedRowSeen = false; // false: the run was given no package
    bool abandoned = false;      // a version without "_" ended the walk
    bool stopped = false;        // the stop token ended it
    // The bytes of the packages that arrived in this run (sizes add with saturation).
    std::int64_t bytes = 0;
    std::int64_t milliseconds = 0; // from the run's start to its end
    // Why the manifest's files could not be brought up to date at the end; empty when
    // they were (the packages stay recorded in its journal).
    QString manifestProblem;
};

// What happened to one package of a run.
struct PackageEnd
{
    PatchId id;
    bool inPlace = false;    // downloaded now, or found complete already
    bool wasPresent = false; // found complete already: nothing was transferred
    FailureKind failure = FailureKind::None;
    QString reason; // empty unless it failed
    std::int64_t bytes = 0;
};

// A transfer that failed: why, and whether it failed while writing what arrived (the
// body was coming but could not be stored), which the window shows on the strip alone.
struct TransferFailure
{
    FailureKind kind = FailureKind::None;
    QString reason;
    bool whileWriting = false;
};

// Where the start-up fetch stands: the files under way (by the names they are stored
// under, in table order), how many of all have ended and how many of those failed, and
// the bytes that arrived so far.
struct FetchProgress
{
    QStringList underWay;
    int ended = 0;
    int failed = 0;
    int files = 0;
    std::int64_t received = 0;

    bool operator==(const FetchProgress&) const = default;
};

// What downloads report: the bytes of the transfer under way, and for a download run
// each package and the run's end. The strip events describe one transfer, or in a run
// with several transfers side by side the whole run: started with the bytes expected,
// moved (at most about thirty times a second, and once more at the end), failed, and
// ended; a transfer that failed while writing is not ended. Once the stop token is
// triggered nothing more is reported.
class RunObserver
{
public:
    virtual ~RunObserver() = default;

    virtual void TransferStarted(std::int64_t /*expectedSize*/) {}
    virtual void TransferProgress(std::int64_t /*received*/, std::int64_t /*expectedSize*/) {}
    virtual void TransferFailed(const TransferFailure&) {}
    virtual void TransferEnded() {}

    // A download run: started, then each package, then ended (not after a stop).
    virtual void DownloadStarted() {}
    virtual void PackageStarted(const PatchId&, const PackageRow&) {}
    virtual void PackageEnded(const PackageEnd&) {}
    virtual void DownloadEnded(const WalkSummary&) {}

    // A database fetch: where it stands (first as it starts, then as it changes, at most
    // about thirty times a second), each file once it has ended (file: the name it is
    // stored under), and its end with the number of files that failed.
    virtual void DatabaseFetchProgress(const FetchProgress&) {}
    virtual void DatabaseFetched(const QString& /*file*/, const DownloadOutcome&) {}
    virtual void DatabaseFetchEnded(int /*failed*/) {}
};

} // namespace patchwell
