/*
 * Provides the same folder and file operations on Windows calls. With no call that opens relative
 * to a folder, the methods ask the held handle for its path, append a checked name, open without
 * following a reparse point and test the opened handle. Handles that pass are turned into C
 * runtime descriptors, which then own them. Errors are translated from the thread's last Windows
 * error to errno values, so both systems share FileFailure and its wording. That error has to be
 * read before another Windows call replaces it.
 */
#include "platform/SafeFolder.h"

#include "platform/win/WinFiles.h"

#include <QFile>
#include <QStringList>

#include <winioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

// Windows has no openat: a folder is held open without FILE_SHARE_DELETE, so it can be
// neither renamed nor removed while held, and names below it are opened through its
// final path, never through a reparse point (a symbolic link or junction).

namespace patchwell {
namespace {

using win::ErrnoFromWindows;
using win::Handle;

using namespace FileRefusal;

// Reads the calling thread's last error, so it belongs directly after the call that failed.
Error WindowsFailure(const QString& name)
{
    return FileFailure(name, ErrnoFromWindows(::GetLastError()));
}

// Names that Windows would take for something else (a stream, a device, a path) never
// reach it.
bool IsOneComponent(const QString& name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return false;
    // "a:b" would name a stream of the file a, and a backslash separates folders just as a slash
    // does. Control characters are not allowed in ordinary Windows file names.
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 32)
            return false;
    return true;
}

// The handle is only borrowed: the descriptor still owns it, so it must not be closed here and is
// dead once the descriptor is closed.
HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// An empty result means that the folder's path could not be had, and callers have to test for it
// before using the path. The name must have passed IsOneComponent, as it is appended unchanged.
std::wstring Child(const SafeFolder& folder, const QString& name)
{
    std::wstring path = win::PathOfHandle(HandleOf(folder.Descriptor()), folder.Path());
    if (path.empty())
        return path;
    if (path.back() != L'\\')
        path += L'\\';
    return path + name.toStdWString();
}

bool IsReparsePoint(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens a folder; with noFollow a reparse point is refused (ELOOP), not entered.
int OpenFolderHandle(const std::wstring& path, bool noFollow, HANDLE* out)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, which is what lets
    // the test below see it.
    Handle handle(::CreateFileW(
        path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    if (!handle.Valid())
        return ErrnoFromWindows(::GetLastError());
    // Wine follows a link even when asked not to, and marks it only in the name's
    // attributes: both are asked.
    if (noFollow && (IsReparsePoint(handle.Get()) ||
                     (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)))
        return ELOOP;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle.Get(), FileBasicInfo, &basic, sizeof basic))
        return ErrnoFromWindows(::GetLastError());
    // Needed because the flags above open ordinary files as well.
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ENOTDIR;
    *out = handle.Release();
    // *out is set only on this path; with any other result the caller's value is unchanged and
    // there is no handle to close.
    return 0;
}

// Takes over the handle whatever happens: on success closing the descriptor closes it, on failure
// it is closed here. The caller must not use or close it afterwards.
int ToDescriptor(HANDLE handle, int flags)
{
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0)
        ::CloseHandle(handle);
    return descriptor;
}

// Of the mode only the rights of group and others count. 0700 & 077 is 0 and asks for the private
// access list; 0777 & 077 is not 0, so the folder gets the default rights. When the private list
// cannot be built the call fails rather than make a folder with looser rights.
bool MakeFolder(const std::wstring& path, mode_t mode)
{
    win::PrivateSecurity security;
    SECURITY_ATTRIBUTES* attributes = (mode & 077) == 0 ? security.Attributes() : nullptr;
    return ((mode & 077) != 0 || attributes) && ::CreateDirectoryW(path.c_str(), attributes);
}

// The layout of FSCTL_GET_REPARSE_POINT's answer for links and junctions.
struct ReparseData
{
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    // Offsets and lengths count bytes, not characters, and the offsets start from the first name,
    // not from the start of the answer.
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
};

} // namespace

// _close also closes the Windows handle below the descriptor. The old descriptor goes first, so
// the argument must not be the one already held.
void FileDescriptor::Reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::_close(m_descriptor);
    m_descriptor = descriptor;
}

namespace {

// Stamps taken by name, by path and by descriptor are all filled in here, so their fields are
// built alike and can be compared.
FileStamp StampFromStatus(const struct stat& status)
{
    FileStamp stamp;
    stamp.size = status.st_size;
    stamp.inode = status.st_ino;
    // Whole microseconds: 5 s and 1999 ns give 5000001.
    stamp.mtimeUs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 +
                    static_cast<std::int64_t>(status.st_mtim.tv_nsec) / 1000;
    stamp.regular = S_ISREG(status.st_mode);
    stamp.folder = S_ISDIR(status.st_mode);
    stamp.link = S_ISLNK(status.st_mode);
    stamp.mine = status.st_uid == ::geteuid();
    stamp.special = S_ISFIFO(status.st_mode)   ? SpecialFile::Fifo
                    : S_ISSOCK(status.st_mode) ? SpecialFile::Socket
                    : S_ISCHR(status.st_mode)  ? SpecialFile::CharacterDevice
                    : S_ISBLK(status.st_mode)  ? SpecialFile::BlockDevice
                                               : SpecialFile::None;
    return stamp;
}

} // namespace

std::optional<FileStamp> SafeFolder::StampOf(const QString& name) const
{
    const auto status = Stat(name);
    if (!status)
        return std::nullopt;
    return StampFromStatus(*status);
}

std::optional<FileStamp> StampOfPath(const QString& path)
{
    struct stat status
    {
    };
    // lstat describes a link itself, so a stamp can have link set and a dangling link still yields
    // one.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return StampFromStatus(status);
}

std::optional<FileStamp> StampOfDescriptor(int descriptor)
{
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return StampFromStatus(status);
}

Error FolderAccessProblem(const QString& path, bool* missing)
{
    // Opening the folder with the rights to list and enter it is the test itself.
    // FILE_SHARE_DELETE keeps this brief probe from getting in the way of a rename or removal
    // elsewhere.
    const Handle folder(::CreateFileW(win::LongPath(path).c_str(),
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (folder.Valid())
        return {};
    const int error = ErrnoFromWindows(::GetLastError());
    if (missing)
        *missing = error == ENOENT;
    // An empty name gives ": Permission denied"; mid(2) drops the colon and the space and leaves
    // the reason.
    return Error::Failed(FileErrorText(QString(), error).mid(2));
}

Result<QStringList> Subfolders(const QString& path, bool* missing)
{
    const std::wstring pattern = win::LongPath(path) + L"\\*";
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const int code = ErrnoFromWindows(::GetLastError());
        if (missing)
            *missing = code == ENOENT;
        return Error::Failed(FileErrorText(QString(), code).mid(2));
    }
    QStringList folders;
    // The search already delivers its first entry when it is opened, so found is handled before
    // FindNextFileW is called; the other order would lose that entry.
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        // Links to folders count, as on Linux, where stat follows them.
        if (name != u"."_s && name != u".."_s &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            folders.append(path + u'/' + name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return folders;
}

QString FileErrorText(const QString& name, int error)
{
    QString why;
    // The refusals are negative and errno values positive, so they cannot collide. EACCES and
    // ENOENT have fixed texts, so that these two read the same whatever strerror says.
    switch (error) {
    case kNotRegular:
        why = u"not a regular file"_s;
        break;
    case kForeign:
        why = u"belongs to another user"_s;
        break;
    case kLinked:
        why = u"has another name (a hard link)"_s;
        break;
    case kNotAName:
        why = u"not a single file name"_s;
        break;
    case ELOOP:
        why = u"is a symbolic link"_s;
        break;
    case EACCES:
        why = u"Permission denied"_s;
        break;
    case ENOENT:
        why = u"No such file or directory"_s;
        break;
    default:
        why = QString::fromLocal8Bit(std::strerror(error));
        break;
    }
    return name + u": "_s + why;
}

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
    // The 64-bit call is needed for offsets past 2 GiB, which do not fit the 32-bit long of
    // _lseek.
    return ::_lseeki64(descriptor, offset, SEEK_SET) == offset;
}

bool TruncateFile(int descriptor, std::int64_t size)
{
    // Returns an error code and not -1, so 0 is the only success. A larger size extends the file
    // with zeros.
    return ::_chsize_s(descriptor, size) == 0;
}

// Writes to the handle directly, so the C runtime's text translation and append handling play no
// part. On failure an earlier part of the data may already be in the file.
bool WriteAll(int descriptor, const char* data, std::size_t size)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes rounds of 1, 1 and 0.5 GiB.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
            ErrnoFromWindows(::GetLastError());
            return false;
        }
        // Success with nothing written would repeat forever; it is reported as a full disk.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Tells callers not to ask for uncached writes; if they do, WriteAllUncached clears their flag and
// writes normally.
bool TakesUncachedWrites(int)
{
    return false;
}

bool WriteAllUncached(int descriptor, const char* data, std::size_t size, bool& uncached)
{
    // A handle's buffering is chosen when it is opened, never changed on the way.
    uncached = false;
    return WriteAll(descriptor, data, size);
}

Result<SafeFolder> SafeFolder::Open(const QString& path, bool create, mode_t mode)
{
    SafeFolder folder;
    folder.m_path = path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // false lets links in the path be followed, unlike the steps of OpenBelow.
    int code = OpenFolderHandle(win::LongPath(path), false, &handle);
    if (code == ENOENT && create) {
        // Either separator may come last: in "C:\a/b" the slash is at 4 and the backslash at 2, so
        // the cut is at 4.
        const int slash =
            static_cast<int>(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')));
        if (slash > 0) {
            QString parentPath = path.left(slash);
            // "C:/a" is cut to "C:", which Windows reads as the current folder of that drive. The
            // slash makes it "C:/", the root that was meant.
            if (parentPath.endsWith(u':'))
                parentPath += u'/';
            // OpenMadeBelow comes back to Open for the parent with create set, so the path is
            // climbed until a folder opens, and the missing ones are made on the way down.
            return OpenMadeBelow(parentPath, path.mid(slash + 1), path, mode);
        }
    }
    if (code != 0) {
        return FileFailure(path, code);
    }
    folder.m_descriptor.Reset(ToDescriptor(handle, _O_RDONLY));
    // The folder itself did open, so a missing descriptor is reported as the process having too
    // many open files. ToDescriptor has already closed the handle.
    if (!folder.Valid())
        return FileFailure(path, EMFILE);
    return folder;
}

Result<SafeFolder> SafeFolder::OpenBelow(const QString& relative, bool create, mode_t mode) const
{
    SafeFolder folder;
    if (!Valid()) {
        return FileFailure(m_path, EBADF);
    }
    // The walk starts from the path of the folder really held, while m_path serves for messages.
    std::wstring current = win::PathOfHandle(HandleOf(Descriptor()), m_path);
    if (current.empty()) {
        return WindowsFailure(m_path);
    }
    // Each folder on the way stays open until the next one is, so none can be swapped.
    Handle held;
    QString path = m_path;
    // Empty parts are skipped, so "a//b/" is walked as a, then b, with current growing by one name
    // each round.
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        if (!IsOneComponent(part)) {
            return FileFailure(path, kNotAName);
        }
        if (current.back() != L'\\')
            current += L'\\';
        current += part.toStdWString();
        HANDLE next = INVALID_HANDLE_VALUE;
        int code = OpenFolderHandle(current, true, &next);
        if (code == ENOENT && create) {
            // A folder that someone else made in between is accepted. Opening it again without
            // following links then decides whether it really is a folder.
            if (!MakeFolder(current, mode) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return WindowsFailure(path);
            }
            code = OpenFolderHandle(current, true, &next);
        }
        if (code != 0) {
            return FileFailure(path, code);
        }
        // Lets go of the previous folder only once the next one is open and pinned.
        held.Reset(next);
    }
    if (!held.Valid()) {
        // No component: the same folder, held anew.
        HANDLE same = INVALID_HANDLE_VALUE;
        if (const int code = OpenFolderHandle(current, true, &same); code != 0) {
            return FileFailure(path, code);
        }
        // Gives the result a handle of its own, so that it and this folder can be closed in either
        // order.
        held.Reset(same);
    }
    folder.m_descriptor.Reset(ToDescriptor(held.Release(), _O_RDONLY));
    folder.m_path = path;
    return folder;
}

Result<FileDescriptor> SafeFolder::OpenOwnFile(const QString& name, int flags,
                                               mode_t /*mode*/) const
{
    const QString shown = m_path + u'/' + name;
    if (!IsOneComponent(name)) {
        return FileFailure(shown, kNotAName);
    }
    const std::wstring path = Child(*this, name);
    if (path.empty()) {
        return WindowsFailure(shown);
    }
    // O_RDONLY is 0 and cannot be tested as a bit, so the mode is masked out and compared as a
    // whole.
    const int accessMode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    // Asked for in every mode, because the checks below read the file's owner and attributes
    // through this handle.
    DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (accessMode == O_RDONLY || accessMode == O_RDWR)
        access |= GENERIC_READ;
    // With the right to append but not to write data, the system puts each write at the end of the
    // file.
    if (accessMode == O_WRONLY || accessMode == O_RDWR)
        access |= (flags & O_APPEND) ? (FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES) : GENERIC_WRITE;
    // Setting the end of the file needs the right to write data, whatever the mode asked for.
    if (flags & O_TRUNC)
        access |= GENERIC_WRITE;
    // Truncation is left out of the disposition on purpose: CREATE_ALWAYS or TRUNCATE_EXISTING
    // would empty the file before the checks below have run. O_EXCL counts only together with
    // O_CREAT.
    const DWORD disposition = (flags & O_CREAT) && (flags & O_EXCL) ? CREATE_NEW
                              : (flags & O_CREAT)                   ? OPEN_ALWAYS
                                                                    : OPEN_EXISTING;
    // Shared for delete, as POSIX names are: a file open here may still be renamed over.
    Handle file(::CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return WindowsFailure(shown);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        return WindowsFailure(shown);
    }
    // The first match wins, so a link is named as a link even when it leads to a folder.
    // FILE_TYPE_DISK rules out pipes and character devices. A second hard link is refused because
    // a write would show under that name too.
    const int refusal = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP
                        : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                                ::GetFileType(file.Get()) != FILE_TYPE_DISK
                            ? kNotRegular
                        : !win::OwnedByThisUser(file.Get()) ? kForeign
                        : info.nNumberOfLinks != 1          ? kLinked
                                                            : 0;
    if (refusal != 0) {
        return FileFailure(shown, refusal);
    }
    if (flags & O_TRUNC) {
        // Zero-initialised, so the new end is at 0. This comes after the refusals, so a file that
        // was turned away keeps its contents.
        FILE_END_OF_FILE_INFO end{};
        if (!::SetFileInformationByHandle(file.Get(), FileEndOfFileInfo, &end, sizeof end)) {
            return WindowsFailure(shown);
        }
    }
    // Without _O_BINARY the C runtime could turn line ends into CR LF on writing, and drop CRs or
    // stop at a Ctrl-Z on reading.
    int crtFlags = _O_BINARY | (accessMode == O_RDONLY ? _O_RDONLY : 0);
    if (flags & O_APPEND)
        crtFlags |= _O_APPEND;
    FileDescriptor descriptor(ToDescriptor(file.Release(), crtFlags));
    if (!descriptor)
        return FileFailure(shown, EMFILE);
    return descriptor;
}

// Takes another user's file and one with several names, which OpenOwnFile refuses; links, folders
// and devices are turned away here too.
Result<FileDescriptor> SafeFolder::OpenForReading(const QString& name) const
{
    const QString shown = m_path + u'/' + name;
    if (!IsOneComponent(name)) {
        return FileFailure(shown, kNotAName);
    }
    const std::wstring path = Child(*this, name);
    // An empty path skips the open and shares the error return below.
    Handle file(path.empty()
                    ? INVALID_HANDLE_VALUE
                    : ::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return WindowsFailure(shown);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        return WindowsFailure(shown);
    }
    // The flag above opened the link itself, so nothing of its target has been touched when it is
    // refused.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return FileFailure(shown, ELOOP);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return FileFailure(shown, kNotRegular);
    }
    return FileDescriptor(ToDescriptor(file.Release(), _O_RDONLY | _O_BINARY));
}

// The name is joined to the held folder's path and looked up with lstat, so a link is described
// and not followed. nullopt also covers a bad name, an invalid folder and other failures.
std::optional<struct stat> SafeFolder::Stat(const QString& name) const
{
    if (!IsOneComponent(name) || !Valid())
        return std::nullopt;
    const std::wstring path = Child(*this, name);
    struct stat status
    {
    };
    if (path.empty() ||
        ::lstat(QFile::encodeName(QString::fromStdWString(path)).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

Error SafeFolder::Rename(const QString& from, const SafeFolder& to, const QString& toName) const
{
    if (!IsOneComponent(from) || !IsOneComponent(toName)) {
        return FileFailure(m_path + u'/' + from, kNotAName);
    }
    // Both paths come from the held folders. Copying is not allowed in the flags below, so a move
    // to another volume fails instead of turning into a copy.
    const std::wstring source = Child(*this, from);
    const std::wstring target = Child(to, toName);
    // A rename replaces a link under the new name itself; write-through makes it lasting
    // when the call returns.
    if (source.empty() || target.empty() ||
        !::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return WindowsFailure(to.m_path + u'/' + toName);
    }
    return {};
}

bool SafeFolder::Remove(const QString& name) const
{
    if (!IsOneComponent(name) || !Valid())
        return false;
    const std::wstring path = Child(*this, name);
    if (path.empty())
        return false;
    // The attributes are the name's own, not those of a link's target, and they choose the call:
    // RemoveDirectoryW for a link to a folder, DeleteFileW for files and links to files. A real
    // folder is refused with EISDIR, being RemoveEmptyFolder's task.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // A link to a folder is removed as a folder; what it points to stays.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ::RemoveDirectoryW(path.c_str()) != FALSE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EISDIR;
        return false;
    }
    return ::DeleteFileW(path.c_str()) != FALSE;
}

bool SafeFolder::Holds(const QString& name, int descriptor) const
{
    const auto named = Stat(name);
    struct stat open
    {
    };
    // Device and file number must both agree, since file numbers repeat between volumes. A link
    // under the name fails the regular-file test.
    return named && ::fstat(descriptor, &open) == 0 && S_ISREG(named->st_mode) &&
           named->st_dev == open.st_dev && named->st_ino == open.st_ino;
}

QString SafeFolder::LinkTarget(const QString& name) const
{
    if (!IsOneComponent(name) || !Valid())
        return {};
    const std::wstring path = Child(*this, name);
    const Handle link(path.empty()
                          ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!link.Valid())
        return {};
    // The largest answer the system gives fits, so there is no need to ask again with a bigger
    // buffer.
    std::vector<BYTE> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    if (!::DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &size, nullptr) ||
        size < sizeof(ReparseData))
        return {};
    // Copied out because the buffer is plain bytes; the size test above ensures that a whole
    // header was received.
    ReparseData header{};
    std::memcpy(&header, buffer.data(), sizeof header);
    // Links carry a flags word before their names; junctions do not.
    std::size_t names = sizeof header;
    if (header.tag == IO_REPARSE_TAG_SYMLINK)
        names += sizeof(ULONG);
    else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return {};
    // The header is 16 bytes, so the names of a symbolic link start at 20 and those of a junction
    // at 16. For a link with printOffset 8 and printLength 6 the text runs from 28 to 34, so size
    // must be at least 34, and it holds 3 characters.
    const std::size_t offset = names + header.printOffset;
    if (offset + header.printLength > size)
        return {};
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data() + offset);
    // The length is in bytes and the text need not end in a zero, so the count of characters is
    // passed on.
    return QString::fromWCharArray(text, header.printLength / sizeof(wchar_t));
}

// An empty list stands for an empty folder and also for one that is invalid or cannot be listed.
QStringList SafeFolder::Entries() const
{
    QStringList names;
    if (!Valid())
        return names;
    std::wstring pattern = win::PathOfHandle(HandleOf(Descriptor()), m_path);
    if (pattern.empty())
        return names;
    if (pattern.back() != L'\\')
        pattern += L'\\';
    // The search wants a pattern: D:\x becomes D:\x\*, and a root that already ends in a backslash
    // only gets the star.
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != u"."_s && name != u".."_s)
            names.append(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

bool SafeFolder::Sync() const
{
    if (!Valid())
        return false;
    // Renames into it were written through; flushing the folder asks for write access,
    // which a folder opened for listing has not.
    const std::wstring path = win::PathOfHandle(HandleOf(Descriptor()), m_path);
    // A second handle with write access, next to the one held. It can be opened because folders
    // are held with FILE_SHARE_WRITE.
    const Handle writable(
        path.empty()
            ? INVALID_HANDLE_VALUE
            : ::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return writable.Valid() && ::FlushFileBuffers(writable.Get());
}

} // namespace patchwell

namespace patchwell {

QString FileErrorReason(int error)
{
    // The reverse of the POSIX side: here the full text is built first and the leading ": " of the
    // empty name is cut off.
    return FileErrorText(QString(), error).mid(2);
}

// Reads block by block into a grown tail until a count of 0. The descriptor should be in binary
// mode, as OpenOwnFile and OpenNamedFile open theirs; text mode would change line ends and could
// end early.
std::optional<QByteArray> ReadRest(int descriptor)
{
    QByteArray bytes;
    constexpr qsizetype kBlock = 1 << 16;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + kBlock);
        const int count = ::_read(descriptor, bytes.data() + at, kBlock);
        if (count < 0) {
            if (errno == EINTR) {
                // Takes back the growth, so that the repeated read lands in the same place and no
                // unread bytes stay in the result.
                bytes.resize(at);
                continue;
            }
            return std::nullopt;
        }
        bytes.resize(at + count);
        if (count == 0)
            return bytes;
    }
}

Result<FileDescriptor> OpenOwnFileAt(const QString& path)
{
    const auto folder = SafeFolder::Open(FolderOf(path));
    if (!folder) {
        // A folder path without a stamp counts as no file. A dangling link has a stamp, so there
        // the failure is passed on.
        if (!StampOfPath(FolderOf(path)))
            return FileDescriptor();
        return folder.Failure();
    }
    return folder->OpenOwnForReading(NameOf(path));
}

Result<FileDescriptor> OpenNamedFile(const QString& path)
{
    // Windows has no FIFO in the file system to wait on; a device name never reaches here
    // (the names of our folders are checked), and only a regular file is read.
    FileDescriptor file(::_wopen(win::LongPath(path).c_str(), _O_RDONLY | _O_BINARY));
    if (!file) {
        const int code = errno;
        if (code == ENOENT)
            return FileDescriptor();
        return FileFailure(path, code);
    }
    const std::optional<FileStamp> stamp = StampOfDescriptor(file.Get());
    // The type is asked of the open descriptor, so it belongs to the file that will be read. If it
    // cannot be told, the file is refused.
    if (!stamp || !stamp->regular) {
        return FileFailure(path, kNotRegular);
    }
    return file;
}

bool SafeFolder::RemoveEmptyFolder(const QString& name) const
{
    // RemoveDirectoryW itself fails on a folder that holds something, so there is no separate look
    // inside that could be out of date.
    return IsOneComponent(name) && ::RemoveDirectoryW(Child(*this, name).c_str());
}

Result<SafeFolder> SafeFolder::OpenPrivateBelow(const QString& name) const
{
    if (!IsOneComponent(name)) {
        return FileFailure(m_path + u'/' + name, kNotAName);
    }
    // Made with the private access list (this user, SYSTEM, Administrators).
    auto folder = OpenBelow(name, true, 0700);
    if (!folder)
        return folder;
    const std::optional<FileStamp> stamp = StampOfPath(folder->Path());
    // A folder whose owner cannot be told is refused in the same way as another user's.
    if (!stamp || !stamp->mine) {
        return FileFailure(folder->Path(), kForeign);
    }
    return folder;
}

QString UserTag()
{
    return QString::number(::geteuid());
}

} // namespace patchwell
