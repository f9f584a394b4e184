#pragma once

#include "platform/SafeFolder.h"

#include <QByteArrayView>
#include <QString>

namespace patchwell {

// A file replaced whole or not at all. What is written goes to a new copy of our own
// beside it (".pw" + its name + ".new"), made through the folder's descriptor without
// following a link, which only Commit flushes and renames over the file through the same
// descriptor. Until then, and after any failure, the file stays as it was, and the copy
// goes as soon as a call fails or the object goes uncommitted. Whatever stands under the
// name (a link, a FIFO) is replaced, never written through; the folder itself is reached
// as the path names it.
class AtomicFile
{
public:
    // Scratch: a copy remade from its source whenever it is wanted, checked whole before
    // it is used, is not flushed to the disk on Commit (the rename stays atomic).
    enum class Durability { Flushed, Scratch };
    explicit AtomicFile(const QString& path, Durability durability = Durability::Flushed);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open();
    bool Write(QByteArrayView bytes);
    bool Commit();
    // Drops the new copy; the file stays as it was.
    void Cancel();

    // Why the first failed call failed ("disk full" for a full disk). Every call after a
    // failure, a Cancel or a Commit fails.
    const Error& Failure() const { return m_error; }

private:
    bool Fail(Error error);
    bool Fail(const QString& reason) { return Fail(Error::Failed(reason)); }
    bool FailWith(int error);

    QString m_path;
    Durability m_durability;
    QString m_name;
    QString m_copyName;
    SafeFolder m_folder;
    FileDescriptor m_copy;
    bool m_ended = false;
    Error m_error;
};

} // namespace patchwell
