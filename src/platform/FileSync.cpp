/*
 * Turns file locking and disk syncing into Linux system calls on a descriptor, with failure
 * reported as false. The two writeback calls report nothing and flush no metadata, so they only
 * spread the work out: a SyncDescriptor or SyncFile must still follow to make the data durable.
 * LastErrorWasDiskFull reads the errno that a failed call leaves behind.
 */
#include "platform/FileSync.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace patchwell {

bool TryLockFile(QFileDevice& file)
{
    return TryLockDescriptor(file.handle());
}

bool TryLockDescriptor(int descriptor)
{
    if (descriptor < 0)
        return false;
    int result = 0;
    do {
        // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, which ends the loop;
        // only a signal's EINTR tries again.
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool LockFile(QFileDevice& file)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SyncFile(QFileDevice& file)
{
    // Qt's own buffer must reach the system first, since fsync covers only what was already
    // written to the descriptor.
    if (!file.flush())
        return false;
    const int descriptor = file.handle();
    return descriptor >= 0 && ::fsync(descriptor) == 0;
}

bool SyncDescriptor(int descriptor)
{
    int result = 0;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void StartWriteback(int descriptor, std::int64_t offset, std::int64_t length)
{
    ::sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
}

void WaitWriteback(int descriptor, std::int64_t offset, std::int64_t length)
{
    ::sync_file_range(descriptor, offset, length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
}

bool SyncFolder(const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

// Ask right after the failure: a later call may overwrite errno.
bool LastErrorWasDiskFull()
{
    return errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
}

} // namespace patchwell
