#pragma once

#include "transfer/NumberedRows.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace patchwell {

enum class MessageIcon { Error, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };
// Column 4 of a row after a download attempt.
enum class RowMark { None, Failed, Downloaded };

// The catalogue a load fills the list from; Downloaded is the "Download Patches" listing,
// whose steps load the other catalogues on the way.
enum class CatalogueKind { Windows, ThirdParty, Imported, Downloaded };

enum class LoadOutcome {
    Completed,        // the catalogue was handed over
    DatabaseNotFound, // the patch list could not be read; the message was shown
    Failed,           // ended by an exception: what was built so far was handed over
    Stopped,          // the stop token ended it; nothing was reported after the stop
    NotStarted,       // not even the loader could be set up (out of memory)
};

struct WalkSummary
{
    int downloaded = 0; // green marks
    int failed = 0;     // red marks
    bool checkedRowSeen = false;
    bool abandoned = false; // "Downloading Failed !!!": a version without "_"
    bool stopped = false;   // the stop token ended it
    // The bytes of the packages that arrived in this run (sizes add with saturation).
    std::int64_t bytes = 0;
};

// What the engine tells whoever shows its work: the window, the command line, a test.
// Events come in order from any thread; an observer handles each before it returns (a
// message once it is answered). Once a worker is asked to stop it reports nothing more.
class EngineObserver
{
public:
    virtual ~EngineObserver() = default;

    // A load of `kind` is at work (the list was emptied just before).
    virtual void LoadStarted(CatalogueKind) {}
    // A load ended. The steps of the downloaded listing report with kind Downloaded, and
    // only a missing database; the listing itself ends with Completed.
    virtual void LoadEnded(CatalogueKind, LoadOutcome) {}

    // The list: emptied, or rows added at its end in order. Serials are column 0.
    virtual void RowsReset() {}
    virtual void RowsAppended(const std::vector<QStringList>&) {}
    virtual void NumberedRowsAppended(const NumberedRows& rows) { RowsAppended(rows.ToLists()); }

    // The choices of the two filters: emptied, or known once a load has handed its
    // catalogue over. bitChoices is false when the catalogue holds no version name.
    virtual void SelectionCleared() {}
    virtual void VersionNamesKnown(const QStringList& /*names, "All" last*/, bool /*bitChoices*/) {}

    // A download run: started, then per package, then ended (not after a stop).
    virtual void DownloadStarted() {}
    virtual void StatusText(const QString&) {}
    virtual void PackageStarted(int /*serial*/) {}
    virtual void PackageEnded(int /*serial*/, RowMark, const QString& /*reason*/) {}
    virtual void DownloadEnded(const WalkSummary&) {}

    // One transfer's progress strip: shown with the expected size, moved (at most about
    // thirty times a second, and once more at the end), coloured as failed, and reset and
    // hidden at the end. A transfer whose file could not be written stays failed and shown.
    virtual void TransferStarted(std::int64_t /*expectedSize*/) {}
    virtual void TransferProgress(std::int64_t /*received*/, std::int64_t /*expectedSize*/) {}
    virtual void TransferFailed() {}
    virtual void TransferEnded() {}

    // A message box with caption "Patch Downloader"; the observer answers it. Without
    // anyone to ask, a question is answered "No".
    virtual MessageAnswer Message(const QString&, MessageIcon,
                                  MessageButtons buttons = MessageButtons::Ok)
    {
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
};

} // namespace patchwell
