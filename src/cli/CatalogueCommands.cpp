#include "cli/CatalogueCommands.h"

#include "browse/CatalogueController.h"
#include "cli/CliCommand.h"
#include "cli/CliFrontEnd.h"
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
    PrintError(u"patchwell-cli: "_s + why +
               u"\nusage: patchwell-cli [options] list windows [--json]\n"_s);
    return kExitUsage;
}

} // namespace

int ListCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return ListUsage(u"list needs a mode"_s);
    const QString& mode = arguments.front();
    if (mode != u"windows"_s)
        return ListUsage(u"list: the mode \""_s + mode + u"\" is not available"_s);
    bool json = false;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == u"--json"_s && !json)
            json = true;
        else
            return ListUsage(u"list: unexpected argument "_s + argument);
    }

    CliFrontEnd frontEnd;
    LoadOutcome outcome = LoadOutcome::Failed;
    {
        CatalogueController controller(settings, frontEnd);
        controller.OnBnClickedLoadFromDb();
        controller.WaitForLoad();
        outcome = controller.LastLoadOutcome();
    }
    if (outcome != LoadOutcome::Completed)
        return kExitFailure;

    const int rows = frontEnd.RowCount();
    if (json) {
        QJsonArray array;
        for (int row = 0; row < rows; ++row) {
            const QStringList texts = frontEnd.RowTexts(row);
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
    for (int row = 0; row < rows; ++row)
        text += frontEnd.RowTexts(row).join(u'\t') + u'\n';
    PrintOut(text);
    return kExitOk;
}

} // namespace patchwell
