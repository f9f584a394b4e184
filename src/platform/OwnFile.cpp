#include "platform/OwnFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileSync.h"

#include <QFile>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr mode_t kFileMode = 0666; // less the umask, as any file the user makes

} // namespace

Result<QByteArray> ReadOwnFile(const SafeFolder& folder, const QString& name)
{
    if (!folder.Stat(name))
        return QByteArray();
    const auto file = folder.OpenOwnFile(name, OpenMode::kReadOnly);
    if (!file)
        return file.Failure();
    QFile reader;
    if (!reader.open(file->Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Error::Failed(folder.Path() + u'/' + name + u": cannot be read"_s);
    QByteArray bytes = reader.readAll();
    if (reader.error() != QFileDevice::NoError)
        return Error::Failed(folder.Path() + u'/' + name + u": "_s + reader.errorString());
    return bytes;
}

std::optional<std::int64_t> OwnFileSize(const SafeFolder& folder, const QString& name)
{
    const auto status = folder.Stat(name);
    if (!status)
        return std::nullopt;
    return static_cast<std::int64_t>(status->st_size);
}

Error AppendOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes)
{
    const bool existed = folder.Stat(name).has_value();
    const auto file = folder.OpenOwnFile(
        name, OpenMode::kWriteOnly | OpenMode::kCreate | OpenMode::kAppend, kFileMode);
    if (!file)
        return file.Failure();
    if (!WriteAll(file->Get(), bytes.data(), static_cast<std::size_t>(bytes.size())) ||
        !SyncDescriptor(file->Get()))
        return Error::Failed(FileErrorText(folder.Path() + u'/' + name, errno));
    // A new file's name must reach the disk as well as its bytes.
    if (!existed)
        folder.Sync();
    return {};
}

Error ReplaceOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes)
{
    // Replacing a file whole has one owner.
    AtomicFile file(folder.Path() + u'/' + name);
    if (file.Open() && file.Write(bytes) && file.Commit())
        return {};
    return file.Failure().Prefixed(folder.Path() + u'/' + name);
}

Result<FileDescriptor> LockOwnFile(const SafeFolder& folder, const QString& name)
{
    auto lock = folder.OpenOwnFile(name, OpenMode::kReadWrite | OpenMode::kCreate, kFileMode);
    if (!lock)
        return lock.Failure();
    QFile file;
    if (!file.open(lock->Get(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle) ||
        !LockFile(file))
        return Error::Failed(folder.Path() + u'/' + name + u": the lock cannot be taken"_s);
    return lock;
}

} // namespace patchwell
