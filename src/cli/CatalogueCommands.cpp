#include "cli/CatalogueCommands.h"

#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/ListFilter.h"
#include "engine/PatchEngine.h"
#include "platform/Settings.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

int ListUsage(const QString& why)
{
    PrintError(u"patchwell-cli: "_s + why + u"\nusage: patchwell-cli [options] "_s +
               QString::fromLatin1(kListUsage) + u'\n');
    return kExitUsage;
}

} // namespace

int ListCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return ListUsage(u"list needs a mode"_s);
    const QString& mode = arguments.front();
    CatalogueKind loadedMode = CatalogueKind::Windows;
    if (mode != u"downloaded"_s && !ParseCatalogueMode(mode, loadedMode))
        return ListUsage(u"list: the mode \""_s + mode + u"\" is not available"_s);
    QStringList rest = arguments.mid(1);
    const QString importFile =
        loadedMode == CatalogueKind::Imported ? TakeImportFile(rest) : QString();
    ListFilter filter;
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return ListUsage(u"list: "_s + error);
    bool json = false;
    for (const QString& argument : rest) {
        if (argument == u"--json"_s && !json)
            json = true;
        else
            return ListUsage(u"list: unexpected argument "_s + argument);
    }
    // The dialog hides the combos and the search box in this mode.
    if (mode == u"downloaded"_s && !filter.IsEmpty())
        return ListUsage(u"list: the downloaded packages are listed whole, without "
                         u"--bit, --version or --search"_s);

    CliObserver observer;
    bool failed = false;
    {
        PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
        // Built on the first filter or search, if any.
        engine.SetPrepareSearchIndex(false);
        if (mode == u"downloaded"_s) {
            engine.ListDownloaded();
            engine.WaitForListing();
            // The message was printed already; the rows found are listed all the same.
            failed = observer.FailureSeen();
        } else {
            if (!LoadCatalogueMode(engine, loadedMode, importFile))
                return kExitFailure;
            ApplyListFilter(engine, observer, loadedMode, filter);
        }
    }

    if (json) {
        PrintOut(QString::fromUtf8(
            QJsonDocument(RowsAsJson(observer.Rows())).toJson(QJsonDocument::Indented)));
        return failed ? kExitFailure : kExitOk;
    }
    // A few rows at a time: the whole listing as one text would cost several times the
    // catalogue.
    observer.ForEachRowsText([](const QString& text) { PrintOut(text); });
    return failed ? kExitFailure : kExitOk;
}

} // namespace patchwell
