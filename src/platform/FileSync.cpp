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
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    int result = 0;
    do {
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
    if (!file.flush())
        return false;
    const int descriptor = file.handle();
    return descriptor >= 0 && ::fsync(descriptor) == 0;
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

bool LastErrorWasDiskFull()
{
    return errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
}

} // namespace patchwell
