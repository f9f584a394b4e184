#include "cli/CatalogueCommands.h"

#include "browse/PatchEngine.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/DownloadCommands.h"
#include "cli/ListFilter.h"
#include "platform/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The JSON names of the eleven list columns, in column order.
const QStringList& ColumnNames()
{
    static const QStringList names = {u"serial"_s,    u"osBit"_s,        u"osVersion"_s,
                                      u"kbArticle"_s, u"mark"_s,         u"severity"_s,
                                      u"fileSize"_s,  u"msBulletin"_s,   u"description"_s,
                                      u"url"_s,       u"fileSizeBytes"_s};
    return names;
}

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
    CatalogueMode loadedMode = CatalogueMode::Windows;
    if (mode != u"downloaded"_s && !ParseCatalogueMode(mode, loadedMode))
        return ListUsage(u"list: the mode \""_s + mode + u"\" is not available"_s);
    QStringList rest = arguments.mid(1);
    const QString importFile =
        loadedMode == CatalogueMode::Import ? TakeImportFile(rest) : QString();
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
    {
        PatchEngine engine(settings, observer);
        // Built on the first filter or search, if any.
        engine.SetPrepareSearchIndex(false);
        if (mode == u"downloaded"_s) {
            engine.ListDownloaded();
            engine.WaitForListing();
        } else {
            if (!LoadCatalogueMode(engine, loadedMode, importFile))
                return kExitFailure;
            ApplyListFilter(engine, observer, BrowsedCatalogue(loadedMode), filter);
        }
    }

    const std::vector<QStringList> rows = observer.Rows();
    if (json) {
        QJsonArray array;
        for (const QStringList& texts : rows) {
            QJsonObject object;
            for (qsizetype column = 0; column < ColumnNames().size() && column < texts.size();
                 ++column)
                object.insert(ColumnNames()[column], texts[column]);
            array.append(object);
        }
        PrintOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return kExitOk;
    }
    QString text;
    for (const QStringList& texts : rows)
        text += texts.join(u'\t') + u'\n';
    PrintOut(text);
    return kExitOk;
}

} // namespace patchwell
