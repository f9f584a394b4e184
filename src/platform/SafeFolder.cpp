/*
 * Gives access to files relative to a held folder, plus plain descriptor helpers, on POSIX calls.
 * SafeFolder keeps a directory descriptor and hands single names to the system relative to it, so
 * a path renamed later does not lead its calls elsewhere. File opens in a folder share one order:
 * check the name, open without blocking or following a link, judge the opened object with fstat,
 * and only then hand it out. Failures travel as errno values or negative FileRefusal codes, which
 * FileErrorReason turns into words. errno must therefore be read before another call can overwrite
 * it.
 */
#include "platform/SafeFolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

using namespace FileRefusal;

// A slash or ".." would let the system resolve a name outside the held folder, so names are
// checked here before they reach it. "", ".", ".." and "a/b" fail; "..a" passes, being an ordinary
// name.
bool IsOneComponent(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/');
}

QByteArray Encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// Repeats a call that a signal interrupted. It suits calls that report failure as a negative
// result with errno set, and errno stays as the last try left it, so the caller can read it
// straight after.
int Retry(auto call)
{
    int result = 0;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

// Closes what is held and takes ownership of the new descriptor; -1 leaves the object empty. The
// old one is closed first, so the argument must not be the descriptor already held. 0 is a valid
// descriptor, hence the test for >= 0.
void FileDescriptor::Reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

namespace {

FileStamp StampOf(const struct stat& status)
{
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    // Widened before the multiplication so that it is done in 64 bits. 2 s and 3500 ns give
    // 2000000 + 3 = 2000003; the part below a microsecond is dropped.
    stamp.mtimeUs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 +
                    static_cast<std::int64_t>(status.st_mtim.tv_nsec) / 1000;
    stamp.regular = S_ISREG(status.st_mode);
    stamp.folder = S_ISDIR(status.st_mode);
    stamp.link = S_ISLNK(status.st_mode);
    stamp.mine = status.st_uid == ::geteuid();
    // Regular files, folders and links end at None, since they have flags of their own above.
    stamp.special = S_ISFIFO(status.st_mode)   ? SpecialFile::Fifo
                    : S_ISSOCK(status.st_mode) ? SpecialFile::Socket
                    : S_ISCHR(status.st_mode)  ? SpecialFile::CharacterDevice
                    : S_ISBLK(status.st_mode)  ? SpecialFile::BlockDevice
                                               : SpecialFile::None;
    return stamp;
}

} // namespace

// missing is written only on failure, so the caller must give it a starting value. Listing needs
// read permission and entering needs execute permission, so both are asked for together.
Error FolderAccessProblem(const QString& path, bool* missing)
{
    if (::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0)
        return {};
    const int error = errno;
    if (missing)
        *missing = error == ENOENT;
    return Error::Failed(QString::fromLocal8Bit(std::strerror(error)));
}

Result<QStringList> Subfolders(const QString& path, bool* missing)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) {
        // Kept at once, because the calls that build the message may change errno.
        const int code = errno;
        if (missing)
            *missing = code == ENOENT;
        return Error::Failed(QString::fromLocal8Bit(std::strerror(code)));
    }
    QStringList folders;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"."_s || name == u".."_s)
            continue;
        const QString folder = path + u'/' + name;
        struct stat status
        {
        };
        // stat follows links, so a link to a folder is listed and a dangling one is not. An entry
        // whose stat fails is left out without failing the whole list.
        if (::stat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            folders.append(folder);
    }
    ::closedir(dir);
    return folders;
}

std::optional<FileStamp> SafeFolder::StampOf(const QString& name) const
{
    const auto status = Stat(name);
    if (!status)
        return std::nullopt;
    // The qualified name is needed: inside the member, a bare StampOf would find only the member,
    // which takes a name and not a status.
    return patchwell::StampOf(*status);
}

std::optional<FileStamp> StampOfPath(const QString& path)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return StampOf(status);
}

std::optional<FileStamp> StampOfDescriptor(int descriptor)
{
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return StampOf(status);
}

QString FileErrorReason(int error)
{
    // One switch serves both kinds of code, because the refusals are negative and errno values are
    // positive.
    switch (error) {
    case kNotRegular:
        return u"not a regular file"_s;
    case kForeign:
        return u"belongs to another user"_s;
    case kLinked:
        return u"has another name (a hard link)"_s;
    case kNotAName:
        return u"not a single file name"_s;
    case ELOOP:
        return u"is a symbolic link"_s;
    case ENOSPC:
    case EDQUOT:
        return u"disk full"_s;
    case EFBIG:
        return u"disk full (the file-size limit is reached)"_s;
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString FileErrorText(const QString& name, int error)
{
    return name + u": "_s + FileErrorReason(error);
}

// Grows the buffer by a block, reads into the new tail and cuts it back to what arrived. A regular
// file of 100000 bytes typically takes reads of 65536, 34464 and 0. A short read does not end the
// loop, as only a count of 0 means the end.
std::optional<QByteArray> ReadRest(int descriptor)
{
    QByteArray bytes;
    constexpr qsizetype kBlock = 1 << 16;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + kBlock);
        const ssize_t count = ::read(descriptor, bytes.data() + at, kBlock);
        if (count < 0 && errno == EINTR) {
            // Takes back the growth; otherwise the next round would start a block further on and
            // leave bytes in the result that were never read.
            bytes.resize(at);
            continue;
        }
        if (count < 0)
            return std::nullopt;
        bytes.resize(at + count);
        if (count == 0)
            return bytes;
    }
}

Result<FileDescriptor> OpenOwnFileAt(const QString& path)
{
    const auto folder = SafeFolder::Open(FolderOf(path));
    if (!folder) {
        struct stat status
        {
        };
        // Asks again whether the folder is absent, which counts as no file. A folder that exists
        // but cannot be opened, or a path that runs through a file (ENOTDIR), is still reported as
        // a failure.
        const bool absent =
            ::stat(Encoded(FolderOf(path)).constData(), &status) != 0 && errno == ENOENT;
        if (absent)
            return FileDescriptor();
        return folder.Failure();
    }
    return folder->OpenOwnForReading(NameOf(path));
}

Result<FileDescriptor> OpenNamedFile(const QString& path)
{
    const QByteArray encoded = Encoded(path);
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the type
    // check below then turns it away.
    FileDescriptor file(
        Retry([&] { return ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!file) {
        const int code = errno;
        if (code == ENOENT)
            return FileDescriptor();
        return FileFailure(path, code);
    }
    // The open descriptor is judged, not the path, so the object checked is the one that will be
    // read even if the path is replaced meanwhile. O_NONBLOCK served only the open and is taken
    // off after the check.
    struct stat status
    {
    };
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileFailure(path, kNotRegular);
    ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// Fewer bytes than asked for may come back before the end of the file, so a caller that needs them
// all must loop.
std::int64_t ReadAt(int descriptor, char* data, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const auto count = ::pread(descriptor, data, size, offset);
        if (count >= 0 || errno != EINTR)
            return static_cast<std::int64_t>(count);
    }
}

bool SeekTo(int descriptor, std::int64_t offset)
{
    return ::lseek(descriptor, offset, SEEK_SET) == offset;
}

// A size beyond the present end extends the file with zeros. The file's offset stays where it was.
bool TruncateFile(int descriptor, std::int64_t size)
{
    return ::ftruncate(descriptor, size) == 0;
}

// On failure part of the data may already be in the file, and the offset has moved past that part.
bool WriteAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A count of 0 sets no errno and would keep the loop turning forever, so it is reported as
        // a full disk.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        // Moves on by what was taken: of 10 bytes with 4 written, the next round offers the
        // remaining 6.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool TakesUncachedWrites(int descriptor)
{
    constexpr unsigned long kExt4 = 0xEF53;
    constexpr unsigned long kXfs = 0x58465342;
    constexpr unsigned long kBtrfs = 0x9123683E;
    struct statfs about
    {
    };
    if (::fstatfs(descriptor, &about) != 0)
        return false;
    // Compared as unsigned because f_type may be signed: the Btrfs value has bit 31 set and would
    // read as negative in a signed 32-bit field.
    const auto type = static_cast<unsigned long>(about.f_type);
    return type == kExt4 || type == kXfs || type == kBtrfs;
}

// Tries one write with O_DIRECT switched on, restores the flags, and leaves whatever was not
// written to WriteAll. The flag belongs to the open file, so descriptors duplicated from this one
// see the switch too.
bool WriteAllUncached(int descriptor, const char* data, std::size_t size, bool& uncached)
{
    if (!uncached)
        return WriteAll(descriptor, data, size);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_DIRECT) != 0) {
        uncached = false;
        return WriteAll(descriptor, data, size);
    }
    ssize_t written = 0;
    do {
        written = ::write(descriptor, data, size);
    } while (written < 0 && errno == EINTR);
    // Saved before the flags are restored, as that call may overwrite errno.
    const int error = errno;
    ::fcntl(descriptor, F_SETFL, flags);
    if (written == static_cast<ssize_t>(size))
        return true;
    // EINVAL: the file system takes no such write; it goes through the cache instead.
    if (written < 0 && error != EINVAL) {
        errno = error;
        return false;
    }
    // Reached after EINVAL or a short write. With 8192 bytes asked for and 4096 written, WriteAll
    // continues at data + 4096; after EINVAL done is 0 and it writes all 8192.
    uncached = false;
    const std::size_t done = written < 0 ? 0 : static_cast<std::size_t>(written);
    return WriteAll(descriptor, data + done, size - done);
}

Result<SafeFolder> SafeFolder::Open(const QString& path, bool create, mode_t mode)
{
    SafeFolder folder;
    folder.m_path = path;
    const QByteArray encoded = Encoded(path);
    int descriptor =
        Retry([&] { return ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // Only a missing path leads to making folders; a denied one or a file in the way is reported
    // below.
    if (descriptor < 0 && errno == ENOENT && create) {
        // Make the missing folders from the deepest one that exists.
        const int slash = static_cast<int>(path.lastIndexOf(u'/'));
        // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". OpenMadeBelow calls Open on this
        // parent with create set, so the recursion climbs until a folder opens or fails for
        // another reason, then makes the missing ones on the way back.
        const QString parentPath = slash > 0 ? path.left(slash) : slash == 0 ? u"/"_s : u"."_s;
        return OpenMadeBelow(parentPath, path.mid(slash + 1), path, mode);
    }
    if (descriptor < 0)
        return FileFailure(path, errno);
    folder.m_descriptor.Reset(descriptor);
    return folder;
}

Result<SafeFolder> SafeFolder::OpenBelow(const QString& relative, bool create, mode_t mode) const
{
    SafeFolder folder;
    if (!Valid())
        return FileFailure(m_path, EBADF);
    // A duplicate, because held closes its descriptor at each step and this folder must stay open.
    // It is also what an empty relative path returns: the same folder under a second descriptor.
    int current = ::dup(Descriptor());
    FileDescriptor held(current);
    QString path = m_path;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        if (!IsOneComponent(part))
            return FileFailure(path, kNotAName);
        const QByteArray name = Encoded(part);
        const auto openPart = [&] {
            return Retry([&] {
                return ::openat(held.Get(), name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            });
        };
        int next = openPart();
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the folder since the first
            // try. The second openPart then decides whether what stands there is a real folder.
            if (::mkdirat(held.Get(), name.constData(), mode) != 0 && errno != EEXIST)
                return FileFailure(path, errno);
            next = openPart();
        }
        if (next < 0) {
            // O_NOFOLLOW|O_DIRECTORY on a link says ENOTDIR: name the link as such.
            const int code = errno;
            struct stat status
            {
            };
            // Only chooses the wording, as the open has already failed. ELOOP also makes
            // FileFailure report a refusal, where ENOTDIR would be a plain failure.
            const bool link =
                ::fstatat(held.Get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode);
            return FileFailure(path, link ? ELOOP : code);
        }
        // The parent is closed only now that its child is open, so each step starts from a folder
        // really held.
        held.Reset(next);
    }
    folder.m_descriptor = std::move(held);
    folder.m_path = path;
    return folder;
}

Result<FileDescriptor> SafeFolder::OpenOwnFile(const QString& name, int flags, mode_t mode) const
{
    const QString shown = m_path + u'/' + name;
    if (!IsOneComponent(name))
        return FileFailure(shown, kNotAName);
    // Held back from the open, which would empty a file before its owner and link count are known.
    const bool truncate = flags & O_TRUNC;
    const QByteArray encoded = Encoded(name);
    // Not blocking, so that a FIFO is refused rather than waited on.
    FileDescriptor file(Retry([&] {
        return ::openat(Descriptor(), encoded.constData(),
                        (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    }));
    if (!file) {
        // A FIFO opened for writing without a reader says ENXIO: name it as what it is.
        const int code = errno;
        // The name is looked at again only to explain the failure. Links and regular files keep
        // the open's own code, such as ELOOP or EACCES.
        const auto there = Stat(name);
        return FileFailure(shown, there && !S_ISREG(there->st_mode) && !S_ISLNK(there->st_mode)
                                      ? kNotRegular
                                      : code);
    }
    struct stat status
    {
    };
    if (::fstat(file.Get(), &status) != 0)
        return FileFailure(shown, errno);
    // The first match wins, so a device of another user is called not regular. A second hard link
    // is refused because a write would show under that other name too. 0 can stand for no refusal,
    // since the codes are negative.
    const int refusal = !S_ISREG(status.st_mode)       ? kNotRegular
                        : status.st_uid != ::geteuid() ? kForeign
                        : status.st_nlink != 1         ? kLinked
                                                       : 0;
    if (refusal != 0)
        return FileFailure(shown, refusal);
    ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    if (truncate && Retry([&] { return ::ftruncate(file.Get(), 0); }) != 0)
        return FileFailure(shown, errno);
    return file;
}

// Unlike OpenOwnFile, this checks neither owner nor link count, so the contents may have been
// written by another account.
Result<FileDescriptor> SafeFolder::OpenForReading(const QString& name) const
{
    const QString shown = m_path + u'/' + name;
    if (!IsOneComponent(name))
        return FileFailure(shown, kNotAName);
    const QByteArray encoded = Encoded(name);
    FileDescriptor file(Retry([&] {
        return ::openat(Descriptor(), encoded.constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!file)
        return FileFailure(shown, errno);
    struct stat status
    {
    };
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileFailure(shown, kNotRegular);
    ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// nullopt also stands for a name that is no single component and for a call that failed for
// another reason.
std::optional<struct stat> SafeFolder::Stat(const QString& name) const
{
    struct stat status
    {
    };
    if (!IsOneComponent(name) ||
        ::fstatat(Descriptor(), Encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

Error SafeFolder::Rename(const QString& from, const SafeFolder& to, const QString& toName) const
{
    if (!IsOneComponent(from) || !IsOneComponent(toName))
        return FileFailure(m_path + u'/' + from, kNotAName);
    // Both names are resolved from held folders. Between two file systems the call fails with
    // EXDEV; nothing is copied.
    if (::renameat(Descriptor(), Encoded(from).constData(), to.Descriptor(),
                   Encoded(toName).constData()) != 0)
        return FileFailure(to.m_path + u'/' + toName, errno);
    return {};
}

bool SafeFolder::Remove(const QString& name) const
{
    // With flags 0 unlinkat refuses a folder, which is left to RemoveEmptyFolder.
    return IsOneComponent(name) && ::unlinkat(Descriptor(), Encoded(name).constData(), 0) == 0;
}

bool SafeFolder::RemoveEmptyFolder(const QString& name) const
{
    return IsOneComponent(name) &&
           ::unlinkat(Descriptor(), Encoded(name).constData(), AT_REMOVEDIR) == 0;
}

Result<SafeFolder> SafeFolder::OpenPrivateBelow(const QString& name) const
{
    if (!IsOneComponent(name))
        return FileFailure(m_path + u'/' + name, kNotAName);
    // The mode counts only for a folder made here; one that already exists is judged and tightened
    // below.
    auto folder = OpenBelow(name, true, S_IRWXU);
    if (!folder)
        return folder;
    struct stat status
    {
    };
    if (::fstat(folder->Descriptor(), &status) != 0)
        return FileFailure(folder->Path(), errno);
    if (status.st_uid != ::geteuid())
        return FileFailure(folder->Path(), kForeign);
    // Any right of group or others triggers the change: 0750 & 077 is 050, so it becomes 0700,
    // while 0700 gives 0 and is left alone. The owner is checked first, so another user's folder
    // is not altered.
    if ((status.st_mode & 077) != 0 && ::fchmod(folder->Descriptor(), S_IRWXU) != 0)
        return FileFailure(folder->Path(), errno);
    return folder;
}

QString UserTag()
{
    return QString::number(::geteuid());
}

// Device and inode are compared together because inode numbers repeat between file systems. Stat
// does not follow links, so a link to the open file fails the regular-file test.
bool SafeFolder::Holds(const QString& name, int descriptor) const
{
    struct stat open
    {
    };
    const auto named = Stat(name);
    return named && ::fstat(descriptor, &open) == 0 && S_ISREG(named->st_mode) &&
           named->st_dev == open.st_dev && named->st_ino == open.st_ino;
}

QString SafeFolder::LinkTarget(const QString& name) const
{
    char target[PATH_MAX + 1];
    const ssize_t length =
        IsOneComponent(name)
            ? ::readlinkat(Descriptor(), Encoded(name).constData(), target, sizeof target - 1)
            : -1;
    // readlinkat adds no closing zero, so the length has to be passed on.
    return length < 0 ? QString()
                      : QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

QStringList SafeFolder::Entries() const
{
    QStringList names;
    // A duplicate, because closedir closes the descriptor it was given. The two share one read
    // position, which is why the listing is rewound first; without that, a second call would start
    // at the end.
    const int descriptor = Valid() ? ::dup(Descriptor()) : -1;
    if (descriptor < 0)
        return names;
    DIR* folder = ::fdopendir(descriptor);
    // The stream took no ownership when fdopendir failed, so the duplicate is closed by hand.
    if (!folder) {
        ::close(descriptor);
        return names;
    }
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"."_s && name != u".."_s)
            names.append(name);
    }
    ::closedir(folder);
    return names;
}

// Covers the names in the folder; the contents of its files need a sync of their own.
bool SafeFolder::Sync() const
{
    return Valid() && ::fsync(Descriptor()) == 0;
}

} // namespace patchwell
