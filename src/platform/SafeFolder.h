#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace patchwell {

// The ways OpenOwnFile opens a file (open(2)'s flags), named so that its callers need no
// system header.
namespace OpenMode {
inline constexpr int kReadWrite = O_RDWR;
inline constexpr int kWriteOnly = O_WRONLY;
inline constexpr int kReadOnly = O_RDONLY;
inline constexpr int kCreate = O_CREAT;
inline constexpr int kExclusive = O_EXCL;
inline constexpr int kAppend = O_APPEND;
inline constexpr int kTruncate = O_TRUNC;
} // namespace OpenMode

// What an object that is neither a regular file, a folder nor a link is.
enum class SpecialFile { None, Fifo, Socket, CharacterDevice, BlockDevice };

// What stat says of a file: enough to tell that a file is the one seen before, as a
// build tool's index does, without reading it.
struct FileStamp
{
    std::int64_t size = -1;
    std::uint64_t inode = 0;
    std::int64_t mtimeUs = 0; // modification time, microseconds since the epoch
    bool regular = false;     // a regular file (not a link, FIFO, device or folder)
    bool folder = false;
    bool link = false; // a symbolic link (a reparse point on Windows)
    bool mine = false; // owned by this user
    SpecialFile special = SpecialFile::None;
};
// An open file descriptor, closed when it goes.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_descriptor; }
    bool Valid() const { return m_descriptor >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release();
    void Reset(int descriptor = -1);

private:
    int m_descriptor = -1;
};

// A folder held open, and the files in it reached relative to it, never through a
// symbolic link: a tree that another account can write to may hold links, FIFOs or
// devices planted where a file or folder was, and none of them may send a write, a
// rename or a read elsewhere. Names are single path components unless said otherwise.
// A failing call says why ("NAME: is a symbolic link", "NAME: belongs to another user",
// "NAME: Permission denied"...); what is refused rather than failed is FileFailure's.
class SafeFolder
{
public:
    SafeFolder() = default;

    // Opens the folder at path; links in path itself are followed, as the user named it.
    // With create, missing folders of the path are made (mode 0777 less the umask, or
    // mode).
    static Result<SafeFolder> Open(const QString& path, bool create = false, mode_t mode = 0777);

    // Opens a folder below this one, one component of relative ("/" separated) at a
    // time, none of them a link; with create, missing ones are made.
    Result<SafeFolder> OpenBelow(const QString& relative, bool create = false,
                                 mode_t mode = 0777) const;

    // Opens (making it when missing) a folder below this one that only this user can
    // reach: this user's, mode 0700 (set so when it is looser), no link. Another account's
    // folder, a link or a file under the name is refused.
    Result<SafeFolder> OpenPrivateBelow(const QString& name) const;

    bool Valid() const { return m_descriptor.Valid(); }
    int Descriptor() const { return m_descriptor.Get(); }
    // The path it was opened by, for messages.
    const QString& Path() const { return m_path; }

    // Opens a file of this folder for writing (flags as open(2): O_RDWR or O_WRONLY, and
    // O_CREAT, O_EXCL, O_APPEND, O_TRUNC). Only this user's regular file with no other
    // name is returned, and it is emptied (O_TRUNC) only once that is known.
    Result<FileDescriptor> OpenOwnFile(const QString& name, int flags, mode_t mode = 0644) const;
    // Opens this user's regular file of this folder for reading (OpenOwnFile with
    // O_RDONLY). When nothing is there, the descriptor is invalid and no failure is said.
    Result<FileDescriptor> OpenOwnForReading(const QString& name) const;
    // Opens a regular file of this folder for reading, whoever owns it. A FIFO or device
    // is refused without being waited on or read.
    Result<FileDescriptor> OpenForReading(const QString& name) const;

    // lstat of a name in this folder: nullopt when there is nothing under it.
    std::optional<struct stat> Stat(const QString& name) const;
    // The same as a FileStamp.
    std::optional<FileStamp> StampOf(const QString& name) const;
    // Renames a file of this folder to a name in another (or this) folder. Whatever
    // stands under the new name is replaced, never followed.
    Error Rename(const QString& from, const SafeFolder& to, const QString& toName) const;
    // Removes a name of this folder (a file or link; never what a link points to).
    bool Remove(const QString& name) const;
    // Removes an empty folder of this folder; false when it holds anything.
    bool RemoveEmptyFolder(const QString& name) const;
    // True when name is the very file that descriptor has open (not a link to it).
    bool Holds(const QString& name, int descriptor) const;
    // Where a link of this folder points; empty when name is no link.
    QString LinkTarget(const QString& name) const;
    // The names in this folder, "." and ".." left out.
    QStringList Entries() const;
    // Writes the folder's entries (a rename into it) to the disk.
    bool Sync() const;

private:
    // Opens parentPath (made when missing), then its folder name (made when missing), as
    // the folder at path.
    static Result<SafeFolder> OpenMadeBelow(const QString& parentPath, const QString& name,
                                            const QString& path, mode_t mode);

    FileDescriptor m_descriptor;
    QString m_path;
};

// Of the name itself at path, never what a link there leads to; nullopt when nothing
// is there.
std::optional<FileStamp> StampOfPath(const QString& path);
std::optional<FileStamp> StampOfDescriptor(int descriptor);

// Why a folder cannot be listed or entered, for people ("Permission denied"); none when
// it can. missing is set when there is nothing at path.
Error FolderAccessProblem(const QString& path, bool* missing = nullptr);
// The folders in the folder at path (paths, links to folders included), or why it cannot
// be listed.
Result<QStringList> Subfolders(const QString& path, bool* missing = nullptr);

// The reason of the last failed call of this thread for a name: its errno text ("disk
// full" for a full disk, quota or file-size limit).
QString FileErrorText(const QString& name, int error);
// The same reason without the name.
QString FileErrorReason(int error);

// Our own refusals, which FileErrorText takes besides errno values.
namespace FileRefusal {
inline constexpr int kNotRegular = -1;
inline constexpr int kForeign = -2;
inline constexpr int kLinked = -3;
inline constexpr int kNotAName = -4;
} // namespace FileRefusal
// The failure of a call for a name, said as FileErrorText says it: Refused when a link,
// a FIFO or device, another user's file or a file with another name stands there, Failed
// otherwise.
Error FileFailure(const QString& name, int error);

// Temporary files in the package tree, the program folder and the plain-copy folder start
// with this.
inline constexpr auto kTemporaryPrefix = ".pw";

// Which files a read takes. The files of our own folders (databases, plain copies, the
// size cache) are read only when they are this user's regular files under the very name
// (no link followed); a file the user named (a settings file, a file to import) may be
// reached through a link. Neither ever waits on a FIFO.
enum class FileTrust {
    OwnFile, // OpenOwnFileAt
    AsNamed, // OpenNamedFile
};

// A file of a folder of ours (the program folder, the plain-copy folder): its folder is
// opened as the user named it, the file in it as SafeFolder::OpenOwnFile does for reading,
// so only this user's regular file is read, a link in its place is not followed and a FIFO
// is refused without a wait. When nothing is there, the descriptor is invalid and no
// failure is said: a missing file is no refusal.
Result<FileDescriptor> OpenOwnFileAt(const QString& path);
// A file named by the user (a settings file, a file to import): links are followed, but
// only a regular file is read and a FIFO is never waited on. Nothing there as
// OpenOwnFileAt.
Result<FileDescriptor> OpenNamedFile(const QString& path);
// Everything from the descriptor's offset on; nullopt, with errno set, on a failed read.
std::optional<QByteArray> ReadRest(int descriptor);
// The whole of path as OpenOwnFileAt opens it; nullopt when nothing is there, a failure
// when it is refused or unreadable.
Result<std::optional<QByteArray>> ReadOwnFileAt(const QString& path);
// This user's account, as a word for names that must differ from user to user.
QString UserTag();
// The folder part and the file name of a path, for SafeFolder::Open and its calls.
QString FolderOf(const QString& path);
QString NameOf(const QString& path);

// Reads at most size bytes at offset, leaving the file's offset as it was: the count
// read, 0 at the end, -1 with errno set on a failure (EINTR retried).
std::int64_t ReadAt(int descriptor, char* data, std::size_t size, std::int64_t offset);
// Moves the file's offset to offset; false with errno set.
bool SeekTo(int descriptor, std::int64_t offset);
// Cuts the file to size bytes; false with errno set.
bool TruncateFile(int descriptor, std::int64_t size);

// Writes all of data at the file's current offset (retrying short writes and EINTR);
// false with errno set when it fails.
bool WriteAll(int descriptor, const char* data, std::size_t size);

// The memory address, length and file offset of a write that bypasses the system's file
// cache are multiples of this.
inline constexpr std::size_t kUncachedAlignment = 4096;
// WriteAll, with the disk taking the bytes straight from data while uncached is set: no
// page of the system's cache is allocated, copied into or written back for them. Where
// the file system cannot (or the write comes short), the bytes go through the cache and
// uncached is cleared, so the caller stops asking. The descriptor's own mode is as before.
bool WriteAllUncached(int descriptor, const char* data, std::size_t size, bool& uncached);
// True when the file lies on a local disk's file system that takes uncached writes well
// (ext4, XFS, Btrfs). A network or FUSE file system never is: there each uncached write
// would wait for the server.
bool TakesUncachedWrites(int descriptor);

} // namespace patchwell
