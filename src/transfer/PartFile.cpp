#include "transfer/PartFile.h"

#include "model/Manifest.h"
#include "platform/FileSync.h"
#include "platform/HttpClient.h"
#include "transfer/DatabaseFetch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kPartSuffix = ".part";
constexpr auto kRecordSuffix = ".meta";
constexpr std::size_t kHashBlock = 1 << 20;
constexpr qsizetype kStemLength = 19; // ".pw" + 16 hex digits
// Written bytes are handed to the disk in steps of this size while the transfer goes
// on, so that the sync before the rename is short and dirty pages do not pile up.
constexpr std::int64_t kWritebackStep = 8 << 20;
// More than any record holds: what is longer is not one of ours.
constexpr qsizetype kMaxRecordBytes = 64 * 1024;
// A body is kept for resuming (its validators written beside it) once this much of it
// arrived, or when its transfer ends short of it: a small package killed midway is
// fetched again, and the many small ones of a run cost no extra file each.
constexpr std::int64_t kRecordFrom = 1 << 20;

QString Stem(const QString& targetFileName)
{
    const QByteArray digest =
        QCryptographicHash::hash(targetFileName.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(kTemporaryPrefix) + QString::fromLatin1(digest.left(8).toHex());
}

// True for a stem (".pw" + 16 lower-case hex digits) followed by exactly suffix.
bool IsStemWith(QStringView name, const char* suffix)
{
    if (name.size() != kStemLength + qsizetype(std::strlen(suffix)) ||
        !name.startsWith(QLatin1StringView(kTemporaryPrefix)) ||
        !name.endsWith(QLatin1StringView(suffix)))
        return false;
    for (const QChar c : name.sliced(3, kStemLength - 3)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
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

std::optional<QByteArray> ReadAll(int descriptor, qsizetype limit)
{
    // Only this user's own regular files get here; what is longer is not one of ours.
    std::optional<QByteArray> bytes = ReadRest(descriptor);
    if (!bytes || bytes->size() > limit)
        return std::nullopt;
    return bytes;
}

std::optional<Record> ReadRecord(const SafeFolder& folder, const QString& name)
{
    const auto file = folder.OpenOwnFile(name, OpenMode::kReadOnly);
    const auto bytes = file ? ReadAll(file->Get(), kMaxRecordBytes) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    Record record;
    bool sawUrl = false;
    for (const QByteArray& rawLine : bytes->split('\n')) {
        const QByteArray line = rawLine.trimmed();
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

// One write of a small file: a record cut short by a crash reads as no record, and the
// transfer then starts over.
Error WriteRecord(const SafeFolder& folder, const QString& name, const Record& record)
{
    const BodyValidators& v = record.validators;
    QByteArray text = "target=" + Encode(record.target.toUtf8()) + '\n';
    // A password in the address is for the request alone: it is never stored.
    text += "url=" + Encode(WithoutUserInfo(v.url).toUtf8()) + '\n';
    text += "etag=" + Encode(v.etag) + '\n';
    text += "last-modified=" + Encode(v.lastModified) + '\n';
    text += "length=" + QByteArray::number(static_cast<qint64>(v.length)) + '\n';
    auto file =
        folder.OpenOwnFile(name, OpenMode::kWriteOnly | OpenMode::kCreate | OpenMode::kTruncate);
    if (!file && folder.StampOf(name)) {
        // Something planted under the name: the name goes, never what it points to.
        folder.Remove(name);
        file = folder.OpenOwnFile(name,
                                  OpenMode::kWriteOnly | OpenMode::kCreate | OpenMode::kExclusive);
    }
    if (!file)
        return file.Failure();
    if (!WriteAll(file->Get(), text.constData(), static_cast<std::size_t>(text.size())))
        return FileFailure(folder.Path() + u'/' + name, errno);
    return {};
}

} // namespace

QByteArray BodyValidators::IfRange() const
{
    // A weak ETag must not be used for a range.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

TreeFolders::TreeFolders(QString root)
    : m_rootPath(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
{}

Result<const SafeFolder*> TreeFolders::Root()
{
    std::lock_guard lock(m_mutex);
    if (!m_root.Valid()) {
        auto opened = SafeFolder::Open(m_rootPath, true);
        if (!opened)
            return opened.Failure();
        m_root = std::move(*opened);
    }
    return &m_root;
}

Result<const SafeFolder*> TreeFolders::Staging()
{
    const auto root = Root();
    if (!root)
        return root.Failure();
    std::lock_guard lock(m_mutex);
    if (!m_staging.Valid()) {
        auto opened = (*root)->OpenPrivateBelow(PartFile::StagingFolderName());
        if (!opened)
            return opened.Failure();
        m_staging = std::move(*opened);
    }
    return &m_staging;
}

PartFile::PartFile(QString targetPath, QString trustedRoot, TreeFolders* folders)
    : m_targetPath(std::move(targetPath)), m_trustedRoot(std::move(trustedRoot))
{
    const QFileInfo target(m_targetPath);
    m_folderPath = target.absolutePath();
    m_targetName = target.fileName();
    m_recordTarget = m_targetName;
    if (!m_trustedRoot.isEmpty()) {
        const QString root = QDir::cleanPath(QFileInfo(m_trustedRoot).absoluteFilePath());
        const QString folder = QDir::cleanPath(m_folderPath);
        if ((folder + u'/').startsWith(root + u'/')) {
            m_stagingPath = root + u'/' + StagingFolderName();
            if (folder != root)
                m_recordTarget = folder.mid(root.size() + 1) + u'/' + m_targetName;
            if (folders && folders->RootPath() == root)
                m_folders = folders;
        }
    }
    m_stem = Stem(m_recordTarget);
}

QString PartFile::StagingFolderName()
{
    return QString::fromLatin1(kTemporaryPrefix) + u"staging-"_s + UserTag();
}

PartFile::~PartFile()
{
    if (!m_file)
        return;
    if (m_size > 0 && !m_validators.IfRange().isEmpty() && (!m_recordPending || WriteRecordNow()))
        m_file.Reset();
    else
        Discard();
}

QString PartFile::PartialName(const QString& targetFileName)
{
    return Stem(targetFileName) + QString::fromLatin1(kPartSuffix);
}

QString PartFile::RecordName(const QString& targetFileName)
{
    return Stem(targetFileName) + QString::fromLatin1(kRecordSuffix);
}

QString PartFile::PartialFileName() const
{
    return m_stem + QString::fromLatin1(kPartSuffix);
}

QString PartFile::RecordFileName() const
{
    return m_stem + QString::fromLatin1(kRecordSuffix);
}

QString PartFile::PartialPath() const
{
    return (m_stagingPath.isEmpty() ? m_folderPath : m_stagingPath) + u'/' + PartialFileName();
}

QString PartFile::RecordPath() const
{
    return (m_stagingPath.isEmpty() ? m_folderPath : m_stagingPath) + u'/' + RecordFileName();
}

Result<SafeFolder> PartFile::TargetFolder(bool create) const
{
    const QString root = QDir::cleanPath(QFileInfo(m_trustedRoot).absoluteFilePath());
    const QString folder = QDir::cleanPath(m_folderPath);
    if (m_trustedRoot.isEmpty() || !(folder + u'/').startsWith(root + u'/'))
        return SafeFolder::Open(folder);
    if (m_folders && create) {
        const auto shared = m_folders->Root();
        if (!shared)
            return shared.Failure();
        return folder == root ? (*shared)->OpenBelow({})
                              : (*shared)->OpenBelow(folder.mid(root.size() + 1), create);
    }
    const auto trusted = SafeFolder::Open(root, create);
    if (!trusted)
        return trusted.Failure();
    // A target in the staging folder itself (a file renamed on from there) is held to
    // the staging folder's rule: this user's, private.
    if (folder == m_stagingPath)
        return trusted->OpenPrivateBelow(StagingFolderName());
    return trusted->OpenBelow(folder.mid(root.size() + 1), create);
}

bool PartFile::OpenFolder()
{
    if (!m_folder.Valid()) {
        auto opened = TargetFolder(true);
        if (!opened) {
            m_error = opened.Failure();
            return false;
        }
        m_folder = std::move(*opened);
    }
    if (!m_stagingPath.isEmpty() && m_folders) {
        const auto staging = m_folders->Staging();
        if (!staging) {
            m_error = staging.Failure();
            return false;
        }
        m_sharedStaging = *staging;
        return true;
    }
    if (!m_stagingPath.isEmpty() && !m_staging.Valid()) {
        const auto root = SafeFolder::Open(QFileInfo(m_stagingPath).path());
        auto staging = root ? root->OpenPrivateBelow(StagingFolderName()) : root.Failure();
        if (!staging) {
            m_error = staging.Failure();
            return false;
        }
        m_staging = std::move(*staging);
    }
    return true;
}

std::int64_t PartFile::TargetSize() const
{
    const SafeFolder looked =
        m_folder.Valid() ? SafeFolder() : TargetFolder(false).ValueOr(SafeFolder());
    const SafeFolder& folder = m_folder.Valid() ? m_folder : looked;
    const auto stamp = folder.Valid() ? folder.StampOf(m_targetName) : std::nullopt;
    return stamp && stamp->regular ? stamp->size : -1;
}

PartFile::OpenResult PartFile::Open(const QString& url)
{
    m_error = {};
    if (!OpenFolder())
        return OpenResult::Failed;
    auto file = Partials().OpenOwnFile(PartialFileName(), OpenMode::kReadWrite | OpenMode::kCreate);
    if (!file) {
        m_file.Reset();
        m_error = file.Failure();
        return OpenResult::Failed;
    }
    m_file = std::move(*file);
    if (!TryLockDescriptor(m_file.Get())) {
        m_file.Reset();
        return OpenResult::Busy;
    }
    m_validators = BodyValidators{};
    m_validators.url = url;

    const auto record = ReadRecord(Partials(), RecordFileName());
    const bool resumable = record && record->target == m_recordTarget &&
                           record->validators.url == WithoutUserInfo(url) &&
                           !record->validators.IfRange().isEmpty();
    if (resumable) {
        m_validators = record->validators;
        m_recordOnDisk = true;
        const auto stamp = StampOfDescriptor(m_file.Get());
        if (stamp && m_validators.length >= 0 && stamp->size > m_validators.length)
            return Truncate() ? OpenResult::Opened : OpenResult::Failed;
        if (!Rehash())
            return Truncate() ? OpenResult::Opened : OpenResult::Failed;
        return OpenResult::Opened;
    }
    // Validators of another body must never describe the bytes this one writes.
    if (Partials().StampOf(RecordFileName()))
        Partials().Remove(RecordFileName());
    return Truncate() ? OpenResult::Opened : OpenResult::Failed;
}

bool PartFile::Rehash()
{
    m_hash.Reset();
    if (m_signedDigest)
        m_signedDigest->Reset();
    m_size = 0;
    QByteArray block(static_cast<qsizetype>(kHashBlock), Qt::Uninitialized);
    for (;;) {
        const std::int64_t count = ReadAt(m_file.Get(), block.data(), kHashBlock, m_size);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        m_hash.Add(block.constData(), static_cast<std::size_t>(count));
        SignedDigestBytes(block.constData(), count);
        m_size += count;
    }
    m_writebackFrom = m_waitFrom = m_size;
    return SeekTo(m_file.Get(), m_size);
}

bool PartFile::SaveValidators(const BodyValidators& validators)
{
    m_validators = validators;
    m_recordPending = true;
    return m_recordOnDisk || m_size >= kRecordFrom ? WriteRecordNow() : true;
}

bool PartFile::WriteRecordNow()
{
    m_recordPending = false;
    m_recordOnDisk = true;
    if (Error written = WriteRecord(Partials(), RecordFileName(), {m_recordTarget, m_validators})) {
        m_error = std::move(written);
        return false;
    }
    return true;
}

bool PartFile::Write(const char* data, std::int64_t size)
{
    if (!WriteBytes(data, size))
        return false;
    HashBytes(data, size);
    SignedDigestBytes(data, size);
    return true;
}

void PartFile::HashBytes(const char* data, std::int64_t size)
{
    m_hash.Add(data, static_cast<std::size_t>(size));
}

void PartFile::TrackSignedDigest()
{
    if (!m_signedDigest)
        m_signedDigest = std::make_unique<AuthenticodeDigest>();
}

void PartFile::SignedDigestBytes(const char* data, std::int64_t size)
{
    if (m_signedDigest)
        m_signedDigest->Add(data, static_cast<std::size_t>(size));
}

QByteArray PartFile::SignedDigestHex() const
{
    return m_signedDigest ? m_signedDigest->HexDigest(m_size) : QByteArray();
}

void PartFile::AllowUncachedWrites(bool allow)
{
    m_uncached = allow && m_file && TakesUncachedWrites(m_file.Get());
}

bool PartFile::WriteBytes(const char* data, std::int64_t size)
{
    constexpr auto kAlign = static_cast<std::int64_t>(kUncachedAlignment);
    const bool aligned = m_uncached && m_size % kAlign == 0 && size % kAlign == 0 &&
                         reinterpret_cast<std::uintptr_t>(data) % kUncachedAlignment == 0;
    bool uncached = aligned;
    const bool written =
        aligned ? WriteAllUncached(m_file.Get(), data, static_cast<std::size_t>(size), uncached)
                : WriteAll(m_file.Get(), data, static_cast<std::size_t>(size));
    if (aligned && !uncached)
        m_uncached = false; // the file system cannot: no point asking again
    if (!written) {
        m_diskFull = LastErrorWasDiskFull();
        m_error = FileFailure(PartialPath(), errno);
        return false;
    }
    m_size += size;
    NoteWritten();
    return !m_recordPending || m_size < kRecordFrom || WriteRecordNow();
}

void PartFile::NoteWritten()
{
    if (m_size - m_writebackFrom < kWritebackStep)
        return;
    StartWriteback(m_file.Get(), m_writebackFrom, m_size - m_writebackFrom);
    if (m_writebackFrom > m_waitFrom)
        WaitWriteback(m_file.Get(), m_waitFrom, m_writebackFrom - m_waitFrom);
    m_waitFrom = m_writebackFrom;
    m_writebackFrom = m_size;
}

bool PartFile::Truncate()
{
    if (m_recordOnDisk) {
        Partials().Remove(RecordFileName());
        m_recordOnDisk = false;
    }
    m_hash.Reset();
    if (m_signedDigest)
        m_signedDigest->Reset();
    m_size = 0;
    m_writebackFrom = m_waitFrom = 0;
    if (m_file && TruncateFile(m_file.Get(), 0) && SeekTo(m_file.Get(), 0))
        return true;
    m_diskFull = LastErrorWasDiskFull();
    m_error = FileFailure(PartialPath(), errno);
    return false;
}

QByteArray PartFile::Sha256Hex() const
{
    return m_hash.HexDigest();
}

bool PartFile::Sync()
{
    if (!m_file)
        return false;
    if (m_synced)
        return true;
    // A flush that failed is never tried again: the system reports a lost write once, and
    // a second flush would then pass over bytes that never reached the disk.
    if (m_syncError)
        return false;
    if (!SyncDescriptor(m_file.Get())) {
        m_syncError = FileFailure(PartialPath(), errno);
        return false;
    }
    m_synced = true;
    return true;
}

void PartFile::StartSync()
{
    if (!m_file || m_synced || m_size <= m_writebackFrom)
        return;
    StartWriteback(m_file.Get(), m_writebackFrom, m_size - m_writebackFrom);
    m_writebackFrom = m_size;
}

bool PartFile::Commit()
{
    if (!m_file)
        return false;
    // The bytes reach the disk before the name does: a crash never leaves a package
    // name on a file with missing blocks.
    if (!Sync()) {
        m_error = m_syncError;
        Discard();
        return false;
    }
    // Still locked, so no other transfer of ours took the name; another account may
    // have swapped the file under it, and what it put there never goes into place.
    if (!Partials().Holds(PartialFileName(), m_file.Get())) {
        m_error = {ErrorKind::Refused,
                   PartialPath() + u": replaced by another file during the transfer"_s};
        m_file.Reset();
        return false;
    }
    if (Error renamed = Partials().Rename(PartialFileName(), m_folder, m_targetName)) {
        m_error = std::move(renamed);
        Discard();
        return false;
    }
    // The folder is not flushed here: a package's name that a crash loses is a package
    // fetched again, never a wrong one, and the manifest's flush that follows commits the
    // rename with it on a journalling file system.
    if (m_recordOnDisk)
        Partials().Remove(RecordFileName());
    m_committedStamp = StampOfDescriptor(m_file.Get());
    m_file.Reset();
    return true;
}

void PartFile::Discard()
{
    if (!m_file)
        return;
    // Removed while still locked, so that no other transfer takes it meanwhile, and only
    // while the name still holds our file.
    if (Partials().Holds(PartialFileName(), m_file.Get())) {
        if (m_recordOnDisk)
            Partials().Remove(RecordFileName());
        Partials().Remove(PartialFileName());
    }
    m_file.Reset();
}

bool IsTemporaryName(const QString& fileName)
{
    const QStringView name(fileName);
    if (IsStemWith(name, kPartSuffix) || IsStemWith(name, kRecordSuffix))
        return true;
    for (const char* manifestFile :
         {kChecksumFileName, kManifestRecordName, kSizeCacheName, kChecksumSignatureName}) {
        if (name ==
            QLatin1StringView(kTemporaryPrefix) + QLatin1StringView(manifestFile) + u".new"_s)
            return true;
    }
    // Earlier versions: "." + the target's name + "." + a random word + ".part".
    if (!name.startsWith(u'.') || !name.endsWith(QLatin1StringView(kPartSuffix)))
        return false;
    const QStringView inner = name.chopped(5);
    const qsizetype dot = inner.lastIndexOf(u'.');
    if (dot <= 1 || inner.size() - dot - 1 < 6)
        return false;
    for (const QChar c : inner.mid(dot + 1)) {
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    }
    return true;
}

namespace {

// recordBase: the folder that the validators' targets are relative to (the root, for the
// staging folder's).
int RemoveStaleIn(const SafeFolder& folder, const QString& path, const QString& recordBase,
                  qint64 runStartMs, const std::function<bool(const QString& targetPath)>& keep)
{
    int removed = 0;
    const QStringList names = folder.Entries();
    for (const QString& name : names) {
        const auto status = folder.StampOf(name);
        if (!status)
            continue;
        if (status->folder) {
            const auto below = folder.OpenBelow(name);
            const QString belowPath = path + u'/' + name;
            if (below)
                removed += RemoveStaleIn(*below, belowPath,
                                         name == PartFile::StagingFolderName() ? path : belowPath,
                                         runStartMs, keep);
            continue;
        }
        const qint64 modifiedMs = status->mtimeUs / 1000;
        if (!IsTemporaryName(name) || modifiedMs >= runStartMs)
            continue;
        if (!status->regular) {
            // A link or FIFO under a temporary name is nobody's transfer.
            removed += status->link && folder.Remove(name) ? 1 : 0;
            continue;
        }
        if (!status->mine)
            continue;
        if (!IsStemWith(name, kPartSuffix)) {
            // Validators go with their partial file; anything else has no owner once
            // its writer is gone (they write under the manifest's lock or in one step).
            if (IsStemWith(name, kRecordSuffix) &&
                names.contains(name.left(kStemLength) + QString::fromLatin1(kPartSuffix)))
                continue;
            removed += folder.Remove(name) ? 1 : 0;
            continue;
        }
        const auto file = folder.OpenOwnFile(name, OpenMode::kReadWrite);
        if (!file || !TryLockDescriptor(file->Get()))
            continue; // a transfer holds it
        const QString recordName = name.left(kStemLength) + QString::fromLatin1(kRecordSuffix);
        const auto record = ReadRecord(folder, recordName);
        if (keep && record && !record->validators.IfRange().isEmpty() &&
            keep(recordBase + u'/' + record->target))
            continue;
        removed += folder.Remove(name) ? 1 : 0;
        removed += folder.Remove(recordName) ? 1 : 0;
    }
    return removed;
}

} // namespace

int RemoveStaleTemporaries(const QString& root, const QDateTime& runStart,
                           const std::function<bool(const QString& targetPath)>& keep)
{
    const auto folder = SafeFolder::Open(root);
    if (!folder)
        return 0;
    const QString rootPath = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    return RemoveStaleIn(*folder, rootPath, rootPath, runStart.toMSecsSinceEpoch(), keep);
}

void RemoveEmptyStagingFolder(const QString& root)
{
    if (const auto folder = SafeFolder::Open(root))
        folder->RemoveEmptyFolder(PartFile::StagingFolderName());
}

} // namespace patchwell
