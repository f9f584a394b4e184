#include "platform/AtomicFile.h"

namespace patchwell {

AtomicFile::AtomicFile(const QString& path)
{
    m_file.emplace(path);
}

bool AtomicFile::Open()
{
    return m_file && (m_file->open(QIODevice::WriteOnly) || Fail());
}

bool AtomicFile::Write(QByteArrayView bytes)
{
    return m_file && (m_file->write(bytes.data(), bytes.size()) == bytes.size() || Fail());
}

bool AtomicFile::Commit()
{
    if (!m_file)
        return false;
    // QSaveFile's commit takes no notice of a failure to write out its last buffered
    // bytes (a full disk): it would put a cut file in place. Flushing first shows it.
    if (!m_file->flush())
        return Fail();
    if (!m_file->commit())
        return Fail();
    m_file.reset();
    return true;
}

void AtomicFile::Cancel()
{
    m_file.reset();
}

bool AtomicFile::Fail()
{
    m_error = m_file->errorString();
    // An uncommitted QSaveFile removes its copy when it goes.
    m_file.reset();
    return false;
}

} // namespace patchwell
