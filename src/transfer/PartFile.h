#pragma once

#include "model/PackageTree.h"
#include "platform/AuthenticodeDigest.h"
#include "platform/SafeFolder.h"
#include "platform/Sha256.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace patchwell {

// What a server said of a body, kept beside its partial file so that a later attempt
// can ask for the rest of the same body (Range with If-Range).
struct BodyValidators
{
    QString url;
    QByteArray etag;         // as sent, quotes included
    QByteArray lastModified; // as sent
    std::int64_t length = -1;

    // What If-Range may carry: a strong ETag, else the Last-Modified date; empty when
    // neither would tell a changed body.
    QByteArray IfRange() const;
    bool operator==(const BodyValidators&) const = default;
};

// A body written under a stable temporary name beside its target and renamed over it
// once complete, so that the target is never seen half written and an abandoned
// transfer never destroys it. The name (".pw" + 16 hex digits + ".part", 24 characters
// whatever the target's) is the same for every attempt at the same target, so an
// interrupted transfer (a stop, a crash, a kill, a lost connection) is continued by the
// next one. The open file holds a lock that dies with its process: a partial file
// whose lock can be taken belongs to no transfer.
//
// The folders below trustedRoot are reached one at a time without following a link,
// and are made when missing (without trustedRoot the target's folder must exist); the
// partial file and its validators are used only when they are this user's regular
// files, so nothing planted in a shared tree can send a write elsewhere. Below a
// trustedRoot the partial file and its validators live in this user's private staging
// folder of the root (StagingFolderName, mode 0700), named after the target's path in
// the tree, and are renamed from there into place: no other account can reach, swap or
// change the bytes between their check and the rename.
// The package tree's root folder and this user's staging folder in it, held open for a
// run and shared by the partial files of its packages, so that each package reaches
// them without a walk of the path. Each is opened (made when missing) when a package
// first needs it; one that cannot be is tried again by the next.
class TreeFolders
{
public:
    explicit TreeFolders(QString root);
    const QString& RootPath() const { return m_rootPath; }
    // The folder held open, or why it cannot be opened.
    Result<const SafeFolder*> Root();
    Result<const SafeFolder*> Staging();

private:
    QString m_rootPath;
    std::mutex m_mutex;
    SafeFolder m_root;
    SafeFolder m_staging;
};

class PartFile
{
public:
    enum class OpenResult {
        Opened,
        Busy,   // another transfer holds the partial file
        Failed, // the folder is missing, not writable, or holds something planted
    };

    // folders, when given, are trustedRoot's, held open by the caller for longer than
    // this file lives.
    explicit PartFile(QString targetPath, QString trustedRoot = {}, TreeFolders* folders = nullptr);
    // Closes the file; a partial file with bytes and validators stays for resuming,
    // anything less is removed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens (or creates) the partial file. The bytes already in it are kept when its
    // validators name `url` and can tell a changed body; otherwise it starts empty.
    OpenResult Open(const QString& url);
    // Why Open, Write, Truncate or Commit failed.
    const Error& Failure() const { return m_error; }
    std::int64_t Size() const { return m_size; }
    // The validators of the body in the file (url set even when nothing else is known).
    const BodyValidators& Validators() const { return m_validators; }
    // Records the validators of the body being written, before its bytes.
    bool SaveValidators(const BodyValidators& validators);

    bool Write(const char* data, std::int64_t size);
    // Write's two halves, for a caller that runs them side by side on two threads (each
    // in the body's order, and nothing else of this file in use meanwhile): the bytes
    // to the file, and the same bytes to the hash.
    bool WriteBytes(const char* data, std::int64_t size);
    void HashBytes(const char* data, std::int64_t size);
    // Also keeps the Authenticode digest of the bytes (for the publisher check); called
    // before Open. A third half of Write, SignedDigestBytes, then takes the same bytes
    // as HashBytes does, in order, beside the other two.
    void TrackSignedDigest();
    bool TracksSignedDigest() const { return m_signedDigest != nullptr; }
    void SignedDigestBytes(const char* data, std::int64_t size);
    // AuthenticodeDigest's digest of everything in the file; empty when not tracked or
    // when the bytes are of no layout it streams.
    QByteArray SignedDigestHex() const;
    // While allowed, WriteBytes of whole blocks from aligned memory at an aligned offset
    // (kUncachedAlignment) bypasses the system's cache where the file system takes that
    // well (TakesUncachedWrites), so a large body costs no page of it (BodySink's ring).
    void AllowUncachedWrites(bool allow);
    // Empties the file to start over.
    bool Truncate();
    // True when the last failed Write or Truncate ran out of space.
    bool DiskFull() const { return m_diskFull; }
    // The open partial file, for reading it as it is (the publisher check); -1 when closed.
    int Descriptor() const { return m_file ? m_file.Get() : -1; }
    // SHA-256 of everything in the file, as lower-case hex.
    QByteArray Sha256Hex() const;

    // The size of the regular file under the target's name, -1 when there is none (a
    // link or anything else there is no package).
    std::int64_t TargetSize() const;

    // Flushes the bytes to the disk, renames the file over the target and drops the
    // validators. False (the target untouched, the partial file removed) when that
    // fails, or when the name no longer holds the file that was written.
    bool Commit();
    // The stat record of the file Commit put in place.
    const std::optional<FileStamp>& CommittedStamp() const { return m_committedStamp; }
    // Flushes the bytes to the disk now (Commit then does not again); false, with the
    // reason in Failure(), when it cannot. May run beside a reader of the same file.
    bool Sync();
    // Hands what was written to the disk without waiting for it, so that a batch of
    // files flushed one after another waits for the disk about once.
    void StartSync();
    // Removes the partial file and its validators.
    void Discard();

    QString PartialPath() const;
    QString RecordPath() const;

    // The temporary names of a target file name: its partial file and its validators
    // (below a trustedRoot, of the target's path relative to it: "KB1/X/a.msu").
    static QString PartialName(const QString& targetFileName);
    static QString RecordName(const QString& targetFileName);
    // This user's staging folder in a trusted root.
    static QString StagingFolderName();

private:
    // The target's folder, reached as the class comment says; made when missing with create.
    Result<SafeFolder> TargetFolder(bool create) const;
    // The folder that holds the partial file and its validators.
    const SafeFolder& Partials() const
    {
        return m_stagingPath.isEmpty() ? m_folder : m_sharedStaging ? *m_sharedStaging : m_staging;
    }
    bool OpenFolder();
    bool Rehash();
    bool WriteRecordNow();
    void NoteWritten();
    QString PartialFileName() const;
    QString RecordFileName() const;

    QString m_targetPath;
    QString m_trustedRoot;
    QString m_folderPath;
    QString m_targetName;
    QString m_stem; // ".pw" + 16 hex digits
    // The target as its validators name it: its path below the trusted root when staged,
    // else its file name.
    QString m_recordTarget;
    QString m_stagingPath; // empty: the partial file lies beside the target
    TreeFolders* m_folders = nullptr;
    const SafeFolder* m_sharedStaging = nullptr;
    SafeFolder m_folder;
    SafeFolder m_staging;
    FileDescriptor m_file;
    Error m_error;
    bool m_diskFull = false;
    bool m_uncached = false;
    std::int64_t m_size = 0;
    std::int64_t m_writebackFrom = 0; // the first byte not yet handed to the disk
    std::int64_t m_waitFrom = 0;      // the first byte handed over but not waited for
    BodyValidators m_validators;
    bool m_recordOnDisk = false;  // the validators' file exists and describes this body
    bool m_recordPending = false; // the validators are still to be written
    Sha256 m_hash;
    std::unique_ptr<AuthenticodeDigest> m_signedDigest;
    // Set by Sync, which may run on a thread of its own beside a reader.
    bool m_synced = false;
    Error m_syncError;
    std::optional<FileStamp> m_committedStamp;
};

// True for the exact names of temporary files: partial files and their validators
// (".pw" + 16 hex digits + ".part" or ".meta"), the unfinished copies of the manifest
// and the size list (".pw" + its file name + ".new"), and the partial files of earlier
// versions (".NAME.RANDOM.part"). A package's own name may begin with ".pw".
bool IsTemporaryName(const QString& fileName);

// Removes, under `root` (all levels, no link followed), the temporary files last
// written before `runStart` that no transfer holds. The partial file of a target for
// which `keep` answers true is kept with its validators when they still allow resuming
// it (a walk passes the targets it is about to download). Returns how many files were
// removed.
int RemoveStaleTemporaries(const QString& root, const QDateTime& runStart,
                           const std::function<bool(const QString& targetPath)>& keep = {});

// Removes this user's staging folder of root when it holds nothing.
void RemoveEmptyStagingFolder(const QString& root);

} // namespace patchwell
