#include "platform/FileSync.h"

#include "platform/win/WinFiles.h"

#include <QFileDevice>

#include <cerrno>
#include <io.h>

namespace patchwell {
namespace {

// Not in every SDK's headers.
constexpr DWORD kQuotaExceeded = 1295;

HANDLE HandleOf(int descriptor)
{
    return descriptor < 0 ? INVALID_HANDLE_VALUE
                          : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// Windows locks are mandatory for the bytes they cover: the lock sits on one byte far past
// any data, so that it keeps other holders out without stopping anyone's reads or writes.
bool LockHandle(HANDLE handle, bool wait)
{
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(handle, flags, 0, 1, 0, &at) != FALSE;
}

bool Flush(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (::FlushFileBuffers(handle))
        return true;
    win::ErrnoFromWindows(::GetLastError());
    return false;
}

} // namespace

bool TryLockFile(QFileDevice& file)
{
    return TryLockDescriptor(file.handle());
}

bool TryLockDescriptor(int descriptor)
{
    return LockHandle(HandleOf(descriptor), false);
}

bool LockFile(QFileDevice& file)
{
    return LockHandle(HandleOf(file.handle()), true);
}

bool SyncFile(QFileDevice& file)
{
    return file.flush() && Flush(HandleOf(file.handle()));
}

bool SyncDescriptor(int descriptor)
{
    return Flush(HandleOf(descriptor));
}

// The cache manager writes dirty pages out on its own and throttles writers when they
// pile up, which is what the Linux calls ask for by hand.
void StartWriteback(int, std::int64_t, std::int64_t) {}

void WaitWriteback(int, std::int64_t, std::int64_t) {}

bool SyncFolder(const QString& folder)
{
    const win::Handle handle(::CreateFileW(win::LongPath(folder).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
    return handle.Valid() && Flush(handle.Get());
}

bool LastErrorWasDiskFull()
{
    const DWORD error = ::GetLastError();
    return errno == ENOSPC || errno == EFBIG || error == ERROR_DISK_FULL ||
           error == ERROR_HANDLE_DISK_FULL || error == kQuotaExceeded;
}

} // namespace patchwell
