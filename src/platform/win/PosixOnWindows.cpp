#include "platform/win/PosixOnWindows.h"

#include "platform/win/WinFiles.h"

#include <QFile>

#include <cerrno>

using patchwell::win::ErrnoFromWindows;
using patchwell::win::Handle;

namespace {

constexpr uid_t kThisUser = 1000;
constexpr uid_t kAnotherUser = 1001;

timespec FromFileTime(const FILETIME& time)
{
    // 100 ns ticks since 1601 to the Unix epoch.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    const std::uint64_t since = ticks > kEpoch ? ticks - kEpoch : 0;
    timespec result{};
    result.tv_sec = static_cast<time_t>(since / 10000000ULL);
    result.tv_nsec = static_cast<long>((since % 10000000ULL) * 100);
    return result;
}

int StatusOfHandle(HANDLE handle, struct patchwell_stat* status)
{
    *status = {};
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        status->st_mode = S_IFIFO | 0600;
        status->st_nlink = 1;
        status->st_uid = kThisUser;
        return 0;
    }
    if (type == FILE_TYPE_CHAR) {
        status->st_mode = S_IFCHR | 0600;
        status->st_nlink = 1;
        status->st_uid = kThisUser;
        return 0;
    }
    if (!::GetFileInformationByHandle(handle, &info)) {
        ErrnoFromWindows(::GetLastError());
        return -1;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool reparse =
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    const unsigned int kind = reparse                                              ? S_IFLNK
                              : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR
                                                                                   : S_IFREG;
    const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    unsigned int access = kind == S_IFDIR ? 0755 : readOnly ? 0444 : 0644;
    if (patchwell::win::AccessListIsPrivate(handle))
        access &= 0700;
    status->st_mode = kind | access;
    status->st_dev = info.dwVolumeSerialNumber;
    status->st_ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status->st_nlink = info.nNumberOfLinks;
    status->st_size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status->st_atim = FromFileTime(info.ftLastAccessTime);
    status->st_mtim = FromFileTime(info.ftLastWriteTime);
    status->st_ctim = FromFileTime(info.ftCreationTime);
    status->st_uid = patchwell::win::OwnedByThisUser(handle) ? kThisUser : kAnotherUser;
    return 0;
}

int StatusOfPath(const char* path, struct patchwell_stat* status, bool follow)
{
    const std::wstring name = patchwell::win::LongPath(QFile::decodeName(path));
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const Handle handle(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.Valid()) {
        ErrnoFromWindows(::GetLastError());
        return -1;
    }
    return StatusOfHandle(handle.Get(), status);
}

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

} // namespace

int patchwell_stat(const char* path, struct patchwell_stat* status)
{
    return StatusOfPath(path, status, true);
}

int patchwell_lstat(const char* path, struct patchwell_stat* status)
{
    return StatusOfPath(path, status, false);
}

int patchwell_fstat(int descriptor, struct patchwell_stat* status)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return StatusOfHandle(handle, status);
}

uid_t geteuid()
{
    return kThisUser;
}

ssize_t pread(int descriptor, void* buffer, std::size_t count, std::int64_t offset)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD read = 0;
    const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!::ReadFile(handle, buffer, asked, &read, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        ErrnoFromWindows(error);
        return -1;
    }
    return static_cast<ssize_t>(read);
}

int fsync(int descriptor)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
        ErrnoFromWindows(handle == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ::GetLastError());
        return -1;
    }
    return 0;
}

int fdatasync(int descriptor)
{
    return fsync(descriptor);
}

int fchmod(int descriptor, mode_t mode)
{
    const HANDLE handle = HandleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if ((mode & 077) != 0)
        return 0;
    // The descriptor may lack WRITE_DAC: the path opens it afresh.
    const std::wstring path = patchwell::win::PathOfHandle(handle);
    const Handle writable(::CreateFileW(
        path.c_str(), READ_CONTROL | WRITE_DAC,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const patchwell::win::PrivateSecurity security;
    if (path.empty() || !writable.Valid() || !security.ApplyTo(writable.Get())) {
        ErrnoFromWindows(::GetLastError());
        return -1;
    }
    return 0;
}

int mkdir(const char* path, mode_t mode)
{
    const std::wstring name = patchwell::win::LongPath(QFile::decodeName(path));
    patchwell::win::PrivateSecurity security;
    SECURITY_ATTRIBUTES* attributes = (mode & 077) == 0 ? security.Attributes() : nullptr;
    if ((mode & 077) == 0 && !attributes) {
        errno = EACCES;
        return -1;
    }
    if (!::CreateDirectoryW(name.c_str(), attributes)) {
        ErrnoFromWindows(::GetLastError());
        return -1;
    }
    return 0;
}
