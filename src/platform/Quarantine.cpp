#include "platform/Quarantine.h"

#include "platform/SafeFolder.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct Kept
{
    QString name;
    std::int64_t bytes = 0;
    std::int64_t modified = 0;
};

// Removes the oldest copies until `room` more bytes and one more file fit the bounds.
void MakeRoom(const SafeFolder& folder, std::int64_t room)
{
    std::vector<Kept> kept;
    std::int64_t total = 0;
    for (const QString& name : folder.Entries()) {
        const auto status = folder.Stat(name);
        if (!status || !S_ISREG(status->st_mode) || status->st_uid != ::geteuid())
            continue;
        kept.push_back(
            {name, status->st_size,
             std::int64_t{status->st_mtim.tv_sec} * 1000000000 + status->st_mtim.tv_nsec});
        total += status->st_size;
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    size_t count = kept.size();
    for (const Kept& oldest : kept) {
        if (count + 1 <= static_cast<size_t>(kQuarantineFiles) && total + room <= kQuarantineBytes)
            break;
        if (folder.Remove(oldest.name)) {
            --count;
            total -= oldest.bytes;
        }
    }
}

} // namespace

Result<QString> KeepInQuarantine(int descriptor, const QString& folderPath, const QString& name)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        return Error::Failed(FileErrorText(name, errno));
    if (status.st_size > kQuarantineBytes)
        return Error::Failed(u"too large to keep"_s);
    const auto opened = SafeFolder::Open(folderPath, true, 0700);
    if (!opened)
        return opened.Failure();
    const SafeFolder& folder = *opened;
    MakeRoom(folder, status.st_size);
    // A name of its own: the time first, so that a listing shows the order refused.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString kept;
    FileDescriptor copy;
    Error why;
    for (int attempt = 0; attempt < 100 && !copy; ++attempt) {
        kept = stamp + (attempt ? u"-%1"_s.arg(attempt) : QString()) + u'-' + name;
        auto made = folder.OpenOwnFile(kept, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (made) {
            copy = std::move(*made);
            continue;
        }
        if (errno != EEXIST)
            return made.Failure();
        why = made.Failure();
    }
    if (!copy)
        return why;
    char block[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t count = ::pread(descriptor, block, sizeof block, at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 || (count > 0 && !WriteAll(copy.Get(), block, static_cast<size_t>(count)))) {
            const Error failed = Error::Failed(FileErrorText(kept, errno));
            folder.Remove(kept);
            return failed;
        }
        if (count == 0)
            break;
        at += count;
    }
    return Result<QString>(folder.Path() + u'/' + kept);
}

} // namespace patchwell
