// What the folder helpers of both systems share: built on each system's own calls.
#include "platform/SafeFolder.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace patchwell {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int FileDescriptor::Release()
{
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : slash == 0 ? u"/"_s : u"."_s;
}

QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

FileDescriptor SafeFolder::OpenOwnForReading(const QString& name, QString* error) const
{
    QString why;
    FileDescriptor file = OpenOwnFile(name, OpenMode::kReadOnly, &why);
    if (!file && error)
        *error = Stat(name) ? why : QString();
    return file;
}

std::optional<QByteArray> ReadOwnFileAt(const QString& path, QString* error)
{
    const FileDescriptor file = OpenOwnFileAt(path, error);
    if (!file)
        return std::nullopt;
    auto bytes = ReadRest(file.Get());
    if (!bytes && error)
        *error = FileErrorText(path, errno);
    return bytes;
}

} // namespace patchwell
