/*
 * Builds one run's entry for the history as a JSON object and hands it to AppendToHistory. Single
 * values go straight into m_line, while added paths, repaired paths and failures grow in arrays of
 * their own, which Write puts into the line at the end. The constructor takes the start time and
 * sets the counts, so the other methods may be called in any order before Write.
 */
#include "engine/RunLog.h"

#include "engine/DownloadLedger.h"
#include "model/RunHistory.h"
#include "platform/Settings.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

QString TimeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

RunLog::RunLog(const QString& command) : m_start(QDateTime::currentDateTimeUtc())
{
    m_line[u"command"_s] = command;
    // A command that calls no AddRun still writes these four as 0.
    for (const char* count : {"downloaded", "present", "failed", "bytes"})
        m_line[QString::fromLatin1(count)] = 0;
}

void RunLog::SetCatalogues(const QStringList& catalogues)
{
    m_line[u"catalogues"_s] = QJsonArray::fromStringList(catalogues);
}

void RunLog::AddRun(const DownloadRecord& run)
{
    // Adds to what stands: two runs with 3 and 4 downloaded give 7.
    const auto add = [&](const QString& key, qint64 value) {
        m_line[key] = m_line[key].toInteger() + value;
    };
    add(u"downloaded"_s, run.downloaded);
    add(u"present"_s, run.present);
    add(u"failed"_s, run.failed);
    add(u"bytes"_s, run.bytes);
    for (const QString& path : run.added)
        m_added.append(path);
    for (const QString& path : run.repaired)
        m_repaired.append(path);
    for (const auto& [path, reason] : run.failures)
        AddFailure(path, reason);
}

void RunLog::AddFailure(const QString& what, const QString& reason)
{
    m_failures.append(QJsonObject{{u"what"_s, what}, {u"reason"_s, reason}});
}

void RunLog::SetPruned(const QStringList& paths, std::int64_t bytes, const QString& trash)
{
    m_line[u"pruned"_s] = QJsonArray::fromStringList(paths);
    m_line[u"prunedBytes"_s] = static_cast<qint64>(bytes);
    // Without a trash path the key is left out altogether.
    if (!trash.isEmpty())
        m_line[u"trash"_s] = trash;
}

Error RunLog::Write(const Settings& settings, bool ok)
{
    m_line[u"start"_s] = TimeText(m_start);
    m_line[u"end"_s] = TimeText(QDateTime::currentDateTimeUtc());
    m_line[u"ok"_s] = ok;
    m_line[u"added"_s] = m_added;
    m_line[u"repaired"_s] = m_repaired;
    m_line[u"failures"_s] = m_failures;
    // A command that called no SetPruned gets an empty list here, but no prunedBytes.
    if (!m_line.contains(u"pruned"_s))
        m_line[u"pruned"_s] = QJsonArray();
    // Nothing is made for the history alone: a command that found no program folder made
    // none.
    if (!QFileInfo(settings.programFolder).isDir())
        return {};
    return AppendToHistory(settings.programFolder, m_line)
        .Prefixed(u"the run could not be added to the history"_s);
}

} // namespace patchwell
