#include "cli/CatalogueCommands.h"

#include "cli/CatalogueFacts.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/ListFilter.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
#include "platform/Settings.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace patchwell {
int ListCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return UsageError("list", u"needs a mode"_s);
    const QString& mode = arguments.front();
    CatalogueKind loadedMode = CatalogueKind::Windows;
    if (mode != u"downloaded"_s && !ParseCatalogueMode(mode, loadedMode))
        return UsageError("list", u"the mode \""_s + mode + u"\" is not available"_s);
    QStringList rest = arguments.mid(1);
    const QString importFile =
        loadedMode == CatalogueKind::Imported ? TakeImportFile(rest) : QString();
    ListFilter filter;
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return UsageError("list", error);
    bool json = false;
    for (const QString& argument : rest) {
        if (argument == u"--json"_s && !json)
            json = true;
        else
            return UsageError("list", u"unexpected argument "_s + argument);
    }
    // The dialog hides the combos and the search box in this mode.
    if (mode == u"downloaded"_s && !filter.IsEmpty())
        return UsageError("list", u"the downloaded packages are listed whole, without --bit, "
                                  u"--os-version or --search"_s);

    const bool downloaded = mode == u"downloaded"_s;
    if (!DatabasesPresent(settings, u"list"_s,
                          downloaded ? std::optional(CatalogueKind::Downloaded) : loadedMode))
        return kExitFailure;
    if (loadedMode == CatalogueKind::Imported && !downloaded && !importFile.isEmpty()) {
        if (const QString problem = ImportFileProblem(importFile, settings.key);
            !problem.isEmpty()) {
            PrintProblem(u"list"_s, problem);
            return kExitFailure;
        }
    }
    CliObserver observer(u"list"_s);
    bool failed = false;
    {
        PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
        // The plain copies go however the command ends.
        struct ShutDownAtEnd
        {
            PatchEngine& engine;
            ~ShutDownAtEnd() { engine.ShutDown(false); }
        } shutDown{engine};
        // Built on the first filter or search, if any.
        engine.SetPrepareSearchIndex(false);
        if (downloaded) {
            engine.ListDownloaded();
            engine.WaitForListing();
            // The message was printed already; the rows found are listed all the same.
            failed = observer.FailureSeen();
        } else {
            if (!LoadCatalogueMode(engine, observer, loadedMode, importFile))
                return kExitFailure;
            ApplyListFilter(engine, observer, loadedMode, filter);
            // The list stays as the filter gives it; a value that matches nothing is said.
            // Without a filter or a search there is nothing to say.
            if (!Quiet() && !filter.IsEmpty()) {
                const PatchFilter chosen = FilterFromChoices(filter.bit.value_or(QString()),
                                                             filter.version.value_or(QString()));
                const CatalogueFacts facts = ReadCatalogueFacts(engine, loadedMode, chosen,
                                                                filter.search.value_or(QString()));
                QStringList unmatched = UnmatchedFilterLines(facts, loadedMode, filter);
                if (unmatched.isEmpty() && (chosen.bit || chosen.version || facts.searched) &&
                    facts.presentSelected == 0 && observer.NothingListed())
                    unmatched.append(
                        SelectsNothingText(filter, CatalogueWord(loadedMode), facts.searched));
                for (const QString& line : unmatched)
                    PrintProblem(u"list: warning"_s, line);
            }
        }
    }

    if (json) {
        PrintOut(QString::fromUtf8(
            QJsonDocument(
                RowsAsJson(observer.Listed(), downloaded ? CatalogueKind::Downloaded : loadedMode))
                .toJson(QJsonDocument::Indented)));
        return failed ? kExitFailure : kExitOk;
    }
    // A few rows at a time: the whole listing as one text would cost several times the
    // catalogue.
    observer.ForEachRowsText([](QByteArrayView text) { PrintOutUtf8(text); });
    return failed ? kExitFailure : kExitOk;
}

} // namespace patchwell
