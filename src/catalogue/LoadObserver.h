#pragma once

#include "catalogue/NumberedRows.h"
#include "model/CatalogueKind.h"

#include <QString>
#include <QStringList>

namespace patchwell {

enum class LoadOutcome {
    Completed,        // the catalogue was handed over
    DatabaseNotFound, // the patch list could not be read
    Failed,           // ended by an exception: what was built so far was handed over
    Stopped,          // the stop token ended it; nothing was reported after the stop
    NotStarted,       // not even the loader could be set up (out of memory)
};

// Something a load could not do that the user should hear of; the load goes on (or, for
// the import's file, ends as DatabaseNotFound).
struct LoadProblem
{
    enum class Kind {
        PlainCopyNotWritten,     // path: the plain copy; detail: why
        DatabaseRefused,         // path: the database; detail: why it is not used
        DatabaseNotText,         // path: the databases; detail: the message, naming the key
        SizesNotSaved,           // path: the size cache; detail: why
        NothingToImport,         // no file chosen and no patch list to import yet
        ImportUnreadable,        // path: the chosen file
        PackageFoldersUnreadable // detail: which folders, and why
    };
    Kind kind;
    QString path;
    QString detail;
};

// The values the two filters of a catalogue can take once it is loaded: its version
// (or application) names in the catalogue's order, and whether the bit filter applies
// (it does when the catalogue holds any version name).
struct Facets
{
    QStringList versionNames;
    bool bitChoices = false;
};

// What catalogue loads report. Once a load's stop token is triggered it reports nothing
// more.
class LoadObserver
{
public:
    virtual ~LoadObserver() = default;

    // A load of `kind` is at work (the list was emptied just before).
    virtual void LoadStarted(CatalogueKind) {}
    // A load ended. The steps of the downloaded listing report with kind Downloaded, and
    // only a missing database; the listing itself ends with Completed.
    virtual void LoadEnded(CatalogueKind, LoadOutcome) {}

    // The listing: emptied, or rows added at its end in order, each a patch record.
    virtual void RowsReset() {}
    virtual void RowsAdded(const NumberedRows&) {}

    // The filters' values: emptied, or known once a load has handed its catalogue over.
    virtual void FacetsCleared() {}
    virtual void FacetsKnown(const Facets&) {}

    virtual void ProblemFound(const LoadProblem&) {}
};

} // namespace patchwell
