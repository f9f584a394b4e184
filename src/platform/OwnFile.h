#pragma once

#include "platform/Error.h"
#include "platform/SafeFolder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace patchwell {

// Small record files of a folder held open (the program folder's history and the like):
// only this user's regular files are read or written, never through a link, and a file
// is either appended to with one flushed write or replaced whole.

// The file's bytes; empty when there is no such file, a failure when something else
// stands there (a link, a FIFO, another user's file) or it cannot be read.
Result<QByteArray> ReadOwnFile(const SafeFolder& folder, const QString& name);
// The file's size; nullopt when there is nothing under the name.
std::optional<std::int64_t> OwnFileSize(const SafeFolder& folder, const QString& name);
// Appends with one write, flushed to the disk (the file made when missing).
Error AppendOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes);
// Replaces the file whole, as AtomicFile does.
Error ReplaceOwnFile(const SafeFolder& folder, const QString& name, QByteArrayView bytes);
// Takes the lock held by the file of this name (made when missing), waiting while
// another process holds it; it lasts as long as the descriptor.
Result<FileDescriptor> LockOwnFile(const SafeFolder& folder, const QString& name);

} // namespace patchwell
