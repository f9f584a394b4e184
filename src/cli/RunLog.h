#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace patchwell {

struct RunResult;
struct Settings;

// One run of download, sync, prune or verify as history.jsonl keeps it: started when
// made, ended when written.
class RunLog
{
public:
    explicit RunLog(const QString& command);

    void SetCatalogues(const QStringList& catalogues);
    // A download run's counts, bytes, what it added and repaired and each failure.
    void AddRun(const RunResult& run);
    void AddFailure(const QString& what, const QString& reason);
    void SetPruned(const QStringList& paths, std::int64_t bytes, const QString& trash);
    void Set(const QString& key, const QJsonValue& value) { m_line[key] = value; }

    // Appends the line, with ok; a history that cannot be written is said on standard
    // error and fails nothing else.
    void Write(const Settings& settings, bool ok);

private:
    QDateTime m_start;
    QJsonObject m_line;
    QJsonArray m_added;
    QJsonArray m_repaired;
    QJsonArray m_failures;
};

} // namespace patchwell
