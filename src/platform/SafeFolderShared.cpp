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

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can be opened as a
// folder in each case.
QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : slash == 0 ? u"/"_s : u"."_s;
}

QString NameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

Error FileFailure(const QString& name, int error)
{
    using namespace FileRefusal;
    // kNotAName is left out: a malformed name counts as Failed, although its code is one of our
    // own.
    const bool refused =
        error == kNotRegular || error == kForeign || error == kLinked || error == ELOOP;
    return {refused ? ErrorKind::Refused : ErrorKind::Failed, FileErrorText(name, error)};
}

Result<SafeFolder> SafeFolder::OpenMadeBelow(const QString& parentPath, const QString& name,
                                             const QString& path, mode_t mode)
{
    const auto parent = Open(parentPath, true, mode);
    if (!parent)
        return parent.Failure();
    auto child = parent->OpenBelow(name, true, mode);
    // OpenBelow builds the path from the parent's: making "a" below "." would leave "./a".
    // Messages keep the caller's spelling instead.
    if (child)
        child->m_path = path;
    return child;
}

Result<FileDescriptor> SafeFolder::OpenOwnForReading(const QString& name) const
{
    auto file = OpenOwnFile(name, OpenMode::kReadOnly);
    // Only a failed open is looked into: if something stands under the name, its refusal or error
    // is passed on.
    if (!file && !Stat(name))
        return FileDescriptor();
    return file;
}

Result<std::optional<QByteArray>> ReadOwnFileAt(const QString& path)
{
    const auto file = OpenOwnFileAt(path);
    if (!file)
        return file.Failure();
    // Tells a missing file, given as nullopt, from an empty one, given as an empty array.
    if (!file->Valid())
        return std::optional<QByteArray>();
    auto bytes = ReadRest(file->Get());
    if (!bytes)
        return FileFailure(path, errno);
    return bytes;
}

} // namespace patchwell
