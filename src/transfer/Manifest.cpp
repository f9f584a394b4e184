#include "transfer/Manifest.h"

#include "platform/FileSync.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The lock file lives beside the tree, not in it, so that it never travels with the
// packages. Its lock dies with its holder, so a killed writer never blocks the next.
QString LockPath(const QString& treeRoot)
{
    const QFileInfo root(treeRoot);
    return root.absolutePath() + u"/."_s + root.fileName() + u".manifest-lock"_s;
}

// "sha256sum" escapes a name holding a backslash or a line break, and marks its line
// with a leading backslash.
QByteArray ChecksumLine(const ManifestEntry& entry)
{
    QByteArray name = entry.path.toUtf8();
    const bool escape = name.contains('\\') || name.contains('\n') || name.contains('\r');
    if (escape) {
        name.replace("\\", "\\\\");
        name.replace("\n", "\\n");
        name.replace("\r", "\\r");
    }
    return (escape ? "\\" : "") + entry.sha256 + "  " + name + '\n';
}

std::optional<std::pair<QString, QByteArray>> ParseChecksumLine(QByteArray line)
{
    bool escaped = false;
    if (line.startsWith('\\')) {
        escaped = true;
        line.remove(0, 1);
    }
    if (line.size() < 67 || line.mid(64, 2) != "  ")
        return std::nullopt;
    QByteArray name = line.mid(66);
    if (escaped) {
        QByteArray plain;
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name[i] == '\\' && i + 1 < name.size()) {
                const char next = name[++i];
                plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            } else {
                plain += name[i];
            }
        }
        name = plain;
    }
    return std::pair(QString::fromUtf8(name), line.left(64).toLower());
}

QByteArray RecordLine(const ManifestEntry& entry)
{
    QJsonObject object;
    object[u"path"_s] = entry.path;
    object[u"size"_s] = static_cast<qint64>(entry.size);
    object[u"sha256"_s] = QString::fromLatin1(entry.sha256);
    object[u"url"_s] = entry.url;
    object[u"etag"_s] = QString::fromLatin1(entry.etag);
    object[u"lastModified"_s] = QString::fromLatin1(entry.lastModified);
    object[u"completed"_s] = entry.completed.toUTC().toString(Qt::ISODate);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ManifestEntry> ParseRecordLine(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ManifestEntry entry;
    entry.path = object[u"path"_s].toString();
    if (entry.path.isEmpty())
        return std::nullopt;
    entry.size = object[u"size"_s].toInteger(-1);
    entry.sha256 = object[u"sha256"_s].toString().toLatin1().toLower();
    entry.url = object[u"url"_s].toString();
    entry.etag = object[u"etag"_s].toString().toLatin1();
    entry.lastModified = object[u"lastModified"_s].toString().toLatin1();
    entry.completed = QDateTime::fromString(object[u"completed"_s].toString(), Qt::ISODate);
    return entry;
}

std::vector<QByteArray> ReadLines(const QString& path, bool& exists)
{
    std::vector<QByteArray> lines;
    QFile file(path);
    exists = file.open(QIODevice::ReadOnly);
    while (exists && !file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (!line.isEmpty())
            lines.push_back(line);
    }
    return lines;
}

// Writes a new copy under a temporary name, flushes it and renames it over the file.
bool ReplaceFile(const QString& path, const QByteArray& content)
{
    const QFileInfo info(path);
    const QString temporary = info.absolutePath() + u'/' + QString::fromLatin1(kTemporaryPrefix) +
                              info.fileName() + u".new"_s;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(content) != content.size() || !SyncFile(file)) {
        file.close();
        QFile::remove(temporary);
        return false;
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        QFile::remove(temporary);
        return false;
    }
    SyncFolder(info.absolutePath());
    return true;
}

std::map<QString, ManifestEntry> ReadEntries(const QString& treeRoot, bool& anyFile)
{
    std::map<QString, ManifestEntry> entries;
    bool recordExists = false;
    bool sumsExist = false;
    for (const QByteArray& line :
         ReadLines(treeRoot + u'/' + QString::fromLatin1(kManifestRecordName), recordExists)) {
        if (auto entry = ParseRecordLine(line))
            entries[entry->path] = *entry;
    }
    for (const QByteArray& line :
         ReadLines(treeRoot + u'/' + QString::fromLatin1(kChecksumFileName), sumsExist)) {
        const auto parsed = ParseChecksumLine(line);
        if (!parsed)
            continue;
        auto found = entries.find(parsed->first);
        if (found == entries.end()) {
            ManifestEntry entry;
            entry.path = parsed->first;
            entry.sha256 = parsed->second;
            entries[entry.path] = entry;
        }
    }
    anyFile = recordExists || sumsExist;
    return entries;
}

} // namespace

bool RecordInManifest(const QString& treeRoot, const ManifestEntry& entry)
{
    QFile lock(LockPath(treeRoot));
    if (!lock.open(QIODevice::ReadWrite) || !LockFile(lock))
        return false;
    bool anyFile = false;
    std::map<QString, ManifestEntry> entries = ReadEntries(treeRoot, anyFile);
    entries[entry.path] = entry;

    QByteArray sums;
    QByteArray records;
    for (const auto& [path, each] : entries) {
        sums += ChecksumLine(each);
        records += RecordLine(each);
    }
    return ReplaceFile(treeRoot + u'/' + QString::fromLatin1(kManifestRecordName), records) &&
           ReplaceFile(treeRoot + u'/' + QString::fromLatin1(kChecksumFileName), sums);
}

std::optional<std::vector<ManifestEntry>> ReadManifest(const QString& treeRoot)
{
    bool anyFile = false;
    const std::map<QString, ManifestEntry> entries = ReadEntries(treeRoot, anyFile);
    if (!anyFile)
        return std::nullopt;
    std::vector<ManifestEntry> list;
    list.reserve(entries.size());
    for (const auto& [path, entry] : entries)
        list.push_back(entry);
    return list;
}

std::optional<QString> PathInTree(const QString& treeRoot, const QString& filePath)
{
    const QString root = QDir::cleanPath(QFileInfo(treeRoot).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    // The slash is part of the comparison so that "/data/tree2/a" isn't taken to lie in
    // "/data/tree"; the root itself yields nothing either. "/data/tree/x/a.msu" gives "x/a.msu".
    // Only the texts are compared, after "." and ".." are resolved; links aren't followed.
    if (!file.startsWith(root + u'/'))
        return std::nullopt;
    return file.mid(root.size() + 1);
}

} // namespace patchwell
