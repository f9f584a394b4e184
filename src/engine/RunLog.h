#pragma once

#include "platform/Error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace patchwell {

struct DownloadRecord;
struct Settings;

// One run of download, sync, prune or verify as history.jsonl keeps it, for both front
// ends alike: started when made, ended when written.
class RunLog
{
public:
    explicit RunLog(const QString& command);

    QString Command() const { return m_line[QStringLiteral("command")].toString(); }
    void SetCatalogues(const QStringList& catalogues);
    // A download run's counts, bytes, what it added and repaired and each failure.
    void AddRun(const DownloadRecord& run);
    void AddFailure(const QString& what, const QString& reason);
    void SetPruned(const QStringList& paths, std::int64_t bytes, const QString& trash);
    void Set(const QString& key, const QJsonValue& value) { m_line[key] = value; }

    // Appends the line, with ok. No failure when it was written (or there is no program
    // folder to write it to): a history that cannot be written fails nothing else.
    Error Write(const Settings& settings, bool ok);

private:
    QDateTime m_start;
    QJsonObject m_line;
    QJsonArray m_added;
    QJsonArray m_repaired;
    QJsonArray m_failures;
};

} // namespace patchwell
