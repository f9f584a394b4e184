#include "cli/HistoryCommand.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "engine/EngineTexts.h"
#include "model/RunHistory.h"
#include "platform/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

qint64 CountOf(const QJsonObject& line, const QString& key)
{
    const QJsonValue value = line[key];
    return value.isArray() ? value.toArray().size() : value.toInteger();
}

QString Counts(const QJsonObject& line)
{
    QStringList parts;
    // A verify line counts what it found good and wrong, no transfer.
    const QStringList keys =
        line[u"command"_s].toString() == u"verify"_s
            ? QStringList{u"good"_s, u"failed"_s}
            : QStringList{u"downloaded"_s, u"present"_s, u"failed"_s, u"repaired"_s, u"pruned"_s};
    for (const QString& key : keys) {
        if (line.contains(key))
            parts << u"%1 %2"_s.arg(CountOf(line, key)).arg(key);
    }
    parts << ByteText(line[u"bytes"_s].toInteger());
    return parts.join(u", "_s);
}

QString LineText(const QJsonObject& line)
{
    if (line[u"command"_s].toString() == u"summary"_s) {
        return line[u"month"_s].toString() + u"\tsummary\t"_s +
               u"%1 runs (%2 failed)\t"_s.arg(line[u"runs"_s].toInteger())
                   .arg(line[u"failedRuns"_s].toInteger()) +
               Counts(line) + u'\n';
    }
    QString text = line[u"start"_s].toString() + u'\t' + line[u"command"_s].toString() + u'\t' +
                   (line[u"ok"_s].toBool() ? u"ok"_s : u"FAILED"_s) + u'\t' + Counts(line) + u'\n';
    for (const QString& list : {u"added"_s, u"repaired"_s, u"pruned"_s}) {
        for (const QJsonValue& path : line[list].toArray())
            text += u'\t' + list + u'\t' + ShownText(path.toString()) + u'\n';
    }
    for (const QJsonValue& failure : line[u"failures"_s].toArray()) {
        const QJsonObject object = failure.toObject();
        // Names and reasons come from catalogues and servers: shown escaped.
        text += u"\tfailed\t"_s + ShownText(object[u"what"_s].toString()) + u'\t' +
                ShownText(object[u"reason"_s].toString()) + u'\n';
    }
    return text;
}

} // namespace

int HistoryCommand(const Settings& settings, const QStringList& arguments)
{
    bool json = false;
    qsizetype last = -1;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == u"--json"_s) {
            json = true;
        } else if (word == u"--last"_s || word.startsWith(u"--last="_s)) {
            const QString text = word.contains(u'=')        ? word.section(u'=', 1)
                                 : i + 1 < arguments.size() ? arguments[++i]
                                                            : QString();
            bool number = false;
            last = text.toLongLong(&number);
            if (!number || last < 0)
                return UsageError("history", u"--last needs a whole number"_s);
        } else {
            return UsageError("history", u"unexpected argument "_s + word);
        }
    }
    const auto lines = ReadHistory(settings.programFolder);
    if (!lines) {
        PrintProblem(u"history"_s, lines.Failure().Reason());
        return kExitFailure;
    }
    const std::size_t from = last < 0 || static_cast<std::size_t>(last) >= lines->size()
                                 ? 0
                                 : lines->size() - static_cast<std::size_t>(last);
    if (json) {
        QJsonArray array;
        for (std::size_t i = from; i < lines->size(); ++i)
            array.append((*lines)[i]);
        PrintOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return kExitOk;
    }
    QString text;
    for (std::size_t i = from; i < lines->size(); ++i)
        text += LineText((*lines)[i]);
    PrintOut(text);
    return kExitOk;
}

} // namespace patchwell
