#include "platform/OwnFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileSync.h"

#include <QFile>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr mode_t kFileMode = 0666; // less the umask, as any file the user makes

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

std::optional<QByteArray> ReadOwnFile(const SafeFolder& folder, const QString& name, QString* error)
{
    if (!folder.Stat(name))
        return QByteArray();
    const FileDescriptor file = folder.OpenOwnFile(name, OpenMode::kReadOnly, error);
    if (!file)
        return std::nullopt;
    QFile reader;
    if (!reader.open(file.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        SetError(error, folder.Path() + u'/' + name + u": cannot be read"_s);
        return std::nullopt;
    }
    QByteArray bytes = reader.readAll();
    if (reader.error() != QFileDevice::NoError) {
        SetError(error, folder.Path() + u'/' + name + u": "_s + reader.errorString());
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::int64_t> OwnFileSize(const SafeFolder& folder, const QString& name)
{
    const auto status = folder.Stat(name);
    if (!status)
        return std::nullopt;
    return static_cast<std::int64_t>(status->st_size);
}

bool AppendOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes,
                   QString* error)
{
    const bool existed = folder.Stat(name).has_value();
    const FileDescriptor file = folder.OpenOwnFile(
        name, OpenMode::kWriteOnly | OpenMode::kCreate | OpenMode::kAppend, error, kFileMode);
    if (!file)
        return false;
    if (!WriteAll(file.Get(), bytes.data(), static_cast<std::size_t>(bytes.size())) ||
        !SyncDescriptor(file.Get())) {
        SetError(error, FileErrorText(folder.Path() + u'/' + name, errno));
        return false;
    }
    // A new file's name must reach the disk as well as its bytes.
    if (!existed)
        folder.Sync();
    return true;
}

bool ReplaceOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes,
                    QString* error)
{
    // Replacing a file whole has one owner.
    AtomicFile file(folder.Path() + u'/' + name);
    if (file.Open() && file.Write(bytes) && file.Commit())
        return true;
    SetError(error, folder.Path() + u'/' + name + u": "_s + file.ErrorString());
    return false;
}

FileDescriptor LockOwnFile(const SafeFolder& folder, const QString& name, QString* error)
{
    FileDescriptor lock =
        folder.OpenOwnFile(name, OpenMode::kReadWrite | OpenMode::kCreate, error, kFileMode);
    if (!lock)
        return {};
    QFile file;
    if (!file.open(lock.Get(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle) ||
        !LockFile(file)) {
        SetError(error, folder.Path() + u'/' + name + u": the lock cannot be taken"_s);
        return {};
    }
    return lock;
}

} // namespace patchwell
