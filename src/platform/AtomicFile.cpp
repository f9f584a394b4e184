#include "platform/AtomicFile.h"

#include "platform/FileSync.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace patchwell {

AtomicFile::AtomicFile(const QString& path, Durability durability)
    : m_path(path), m_durability(durability), m_name(NameOf(path)),
      m_copyName(QString::fromLatin1(kTemporaryPrefix) + NameOf(path) + u".new"_s)
{}

AtomicFile::~AtomicFile()
{
    Cancel();
}

bool AtomicFile::Open()
{
    if (m_ended || m_copy)
        return false;
    auto folder = SafeFolder::Open(FolderOf(m_path));
    if (!folder)
        return Fail(folder.Failure());
    m_folder = std::move(*folder);
    // A copy a killed writer left behind is ours to replace; whatever else stands there
    // is removed, never opened.
    m_folder.Remove(m_copyName);
    const auto old = m_folder.Stat(m_name);
    auto copy = m_folder.OpenOwnFile(m_copyName, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!copy)
        return Fail(copy.Failure());
    m_copy = std::move(*copy);
    // The new copy keeps the permissions of the file it replaces, as an edit in place would.
    if (old && S_ISREG(old->st_mode) && old->st_uid == ::geteuid())
        ::fchmod(m_copy.Get(), old->st_mode & 07777);
    return true;
}

bool AtomicFile::Write(QByteArrayView bytes)
{
    if (!m_copy)
        return m_ended ? false : Fail(u"not open"_s);
    if (!WriteAll(m_copy.Get(), bytes.data(), static_cast<std::size_t>(bytes.size())))
        return FailWith(errno);
    return true;
}

bool AtomicFile::Commit()
{
    if (!m_copy)
        return m_ended ? false : Fail(u"not open"_s);
    // The bytes reach the disk before the name does: a crash never leaves a cut file in
    // place (a scratch copy is checked whole before it is used instead).
    if (m_durability == Durability::Flushed && !SyncDescriptor(m_copy.Get()))
        return FailWith(errno);
    // In a folder others can write to, someone may have put another file under the copy's
    // name: only what was written here goes into place.
    if (!m_folder.Holds(m_copyName, m_copy.Get()))
        return Fail({ErrorKind::Refused,
                     m_copyName + u": replaced by another file while it was written"_s});
    if (const Error renamed = m_folder.Rename(m_copyName, m_folder, m_name))
        return Fail(renamed);
    if (m_durability == Durability::Flushed)
        m_folder.Sync();
    m_copy.Reset();
    m_ended = true;
    return true;
}

void AtomicFile::Cancel()
{
    if (m_copy && m_folder.Holds(m_copyName, m_copy.Get()))
        m_folder.Remove(m_copyName);
    m_copy.Reset();
    m_ended = true;
}

bool AtomicFile::FailWith(int error)
{
    return Fail(FileErrorReason(error));
}

bool AtomicFile::Fail(Error error)
{
    if (!m_error)
        m_error = std::move(error);
    Cancel();
    return false;
}

} // namespace patchwell
