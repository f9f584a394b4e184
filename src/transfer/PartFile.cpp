#include "transfer/PartFile.h"

#include "platform/FileSync.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kPartSuffix = ".part";
constexpr auto kRecordSuffix = ".meta";
constexpr qint64 kHashBlock = 1 << 20;

QString Stem(const QString& targetFileName)
{
    const QByteArray digest =
        QCryptographicHash::hash(targetFileName.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(kTemporaryPrefix) + QString::fromLatin1(digest.left(8).toHex());
}

// The record: "key=value" lines; values are percent-encoded, so that no text read from
// a server can break a line.
struct Record
{
    QString target; // the target's file name
    BodyValidators validators;
};

QByteArray Encode(const QByteArray& value)
{
    return value.toPercentEncoding(" /:;,\"()[]@");
}

std::optional<Record> ReadRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Record record;
    bool sawUrl = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(line.mid(equals + 1));
        if (key == "target") {
            record.target = QString::fromUtf8(value);
        } else if (key == "url") {
            record.validators.url = QString::fromUtf8(value);
            sawUrl = true;
        } else if (key == "etag") {
            record.validators.etag = value;
        } else if (key == "last-modified") {
            record.validators.lastModified = value;
        } else if (key == "length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            record.validators.length = ok && length >= 0 ? length : -1;
        }
    }
    if (!sawUrl || record.target.isEmpty())
        return std::nullopt;
    return record;
}

bool WriteRecord(const QString& path, const Record& record)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const BodyValidators& v = record.validators;
    QByteArray text = "target=" + Encode(record.target.toUtf8()) + '\n';
    text += "url=" + Encode(v.url.toUtf8()) + '\n';
    text += "etag=" + Encode(v.etag) + '\n';
    text += "last-modified=" + Encode(v.lastModified) + '\n';
    text += "length=" + QByteArray::number(static_cast<qint64>(v.length)) + '\n';
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}

} // namespace

QByteArray BodyValidators::IfRange() const
{
    // A weak ETag must not be used for a range.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

PartFile::PartFile(QString targetPath) : m_targetPath(std::move(targetPath))
{
    const QFileInfo target(m_targetPath);
    m_folder = target.absolutePath();
    m_stem = Stem(target.fileName());
}

PartFile::~PartFile()
{
    if (!m_open)
        return;
    if (m_size > 0 && !m_validators.IfRange().isEmpty()) {
        m_file.close();
        m_open = false;
    } else {
        Discard();
    }
}

QString PartFile::PartialName(const QString& targetFileName)
{
    return Stem(targetFileName) + QString::fromLatin1(kPartSuffix);
}

QString PartFile::RecordName(const QString& targetFileName)
{
    return Stem(targetFileName) + QString::fromLatin1(kRecordSuffix);
}

QString PartFile::PartialPath() const
{
    return m_folder + u'/' + m_stem + QString::fromLatin1(kPartSuffix);
}

QString PartFile::RecordPath() const
{
    return m_folder + u'/' + m_stem + QString::fromLatin1(kRecordSuffix);
}

PartFile::OpenResult PartFile::Open(const QString& url)
{
    m_file.setFileName(PartialPath());
    // Unbuffered, so that a failed write shows at once, not at the rename.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return OpenResult::Failed;
    if (!TryLockFile(m_file)) {
        m_file.close();
        return OpenResult::Busy;
    }
    m_open = true;
    m_validators = BodyValidators{};
    m_validators.url = url;

    const auto record = ReadRecord(RecordPath());
    const bool resumable = record && record->target == QFileInfo(m_targetPath).fileName() &&
                           record->validators.url == url && !record->validators.IfRange().isEmpty();
    if (resumable) {
        m_validators = record->validators;
        if (m_validators.length >= 0 && m_file.size() > m_validators.length)
            return Truncate() ? OpenResult::Opened : OpenResult::Failed;
        if (!Rehash())
            return Truncate() ? OpenResult::Opened : OpenResult::Failed;
        return OpenResult::Opened;
    }
    return Truncate() ? OpenResult::Opened : OpenResult::Failed;
}

bool PartFile::Rehash()
{
    m_hash.reset();
    m_size = 0;
    if (!m_file.seek(0))
        return false;
    QByteArray block(kHashBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 count = m_file.read(block.data(), block.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        m_hash.addData(QByteArrayView(block.constData(), count));
        m_size += count;
    }
    return m_file.seek(m_size);
}

bool PartFile::SaveValidators(const BodyValidators& validators)
{
    m_validators = validators;
    return WriteRecord(RecordPath(), {QFileInfo(m_targetPath).fileName(), validators});
}

bool PartFile::Write(const char* data, qint64 size)
{
    if (m_file.write(data, size) != size) {
        m_diskFull = LastErrorWasDiskFull();
        return false;
    }
    m_hash.addData(QByteArrayView(data, size));
    m_size += size;
    return true;
}

bool PartFile::Truncate()
{
    m_hash.reset();
    m_size = 0;
    if (m_file.seek(0) && m_file.resize(0))
        return true;
    m_diskFull = LastErrorWasDiskFull();
    return false;
}

QByteArray PartFile::Sha256Hex() const
{
    return m_hash.resultView().toByteArray().toHex();
}

bool PartFile::Commit()
{
    if (!m_open)
        return false;
    // The bytes reach the disk before the name does: a crash never leaves a package
    // name on a file with missing blocks.
    const bool synced = SyncFile(m_file);
    m_file.close();
    m_open = false;
    if (!synced) {
        m_open = true;
        Discard();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(PartialPath().toStdU16String()),
                            std::filesystem::path(m_targetPath.toStdU16String()), error);
    if (error) {
        m_open = true;
        Discard();
        return false;
    }
    SyncFolder(m_folder);
    QFile::remove(RecordPath());
    return true;
}

void PartFile::Discard()
{
    if (!m_open)
        return;
    // Removed while still locked, so that no other transfer takes it meanwhile.
    QFile::remove(RecordPath());
    QFile::remove(PartialPath());
    m_file.close();
    m_open = false;
}

bool IsTemporaryName(const QString& fileName)
{
    return fileName.startsWith(QLatin1StringView(kTemporaryPrefix)) ||
           (fileName.startsWith(u'.') && fileName.endsWith(QLatin1StringView(kPartSuffix)));
}

int RemoveStaleTemporaries(const QString& root, const QDateTime& runStart,
                           const std::function<bool(const QString& targetPath)>& keep)
{
    int removed = 0;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    QStringList candidates;
    while (files.hasNext()) {
        const QFileInfo info = files.nextFileInfo();
        if (IsTemporaryName(info.fileName()) && info.lastModified() < runStart)
            candidates.append(info.absoluteFilePath());
    }
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        const bool ownPartial = name.startsWith(QLatin1StringView(kTemporaryPrefix)) &&
                                name.endsWith(QLatin1StringView(kPartSuffix)) && name.size() == 24;
        if (!ownPartial) {
            // Validators go with their partial file; anything else has no owner once
            // its writer is gone (they write under the manifest's lock or in one step).
            if (name.endsWith(QLatin1StringView(kRecordSuffix)) && name.size() == 24 &&
                QFileInfo::exists(info.absolutePath() + u'/' + name.chopped(5) +
                                  QString::fromLatin1(kPartSuffix)))
                continue;
            removed += QFile::remove(path) ? 1 : 0;
            continue;
        }
        QFile partial(path);
        if (!partial.open(QIODevice::ReadWrite) || !TryLockFile(partial))
            continue; // a transfer holds it
        const QString recordPath = path.chopped(5) + QString::fromLatin1(kRecordSuffix);
        const auto record = ReadRecord(recordPath);
        if (keep && record && !record->validators.IfRange().isEmpty() &&
            keep(info.absolutePath() + u'/' + record->target))
            continue;
        removed += QFile::remove(path) ? 1 : 0;
        removed += QFile::remove(recordPath) ? 1 : 0;
    }
    return removed;
}

} // namespace patchwell
