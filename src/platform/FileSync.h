#pragma once

#include <QString>
#include <cstdint>

class QFileDevice;

namespace patchwell {

// An exclusive advisory lock on an open file, taken without waiting. It lasts until the
// file is closed, or the process ends however it ends, so a lock never outlives its
// owner. False when another open file (in this process or another) holds it.
bool TryLockFile(QFileDevice& file);

// The same lock on an open descriptor.
bool TryLockDescriptor(int descriptor);

// The same lock, waiting for it as long as another holder keeps it.
bool LockFile(QFileDevice& file);

// Writes what the system still holds of the file to the disk.
bool SyncFile(QFileDevice& file);

// Writes a file's data (and what is needed to read it back) to the disk.
bool SyncDescriptor(int descriptor);

// Hands a written range of the file to the disk without waiting for it, so that the
// final sync of a large file has little left to do.
void StartWriteback(int descriptor, std::int64_t offset, std::int64_t length);
// Waits until a range handed over by StartWriteback is on the disk; this keeps the
// pages a fast transfer dirties from piling up in memory.
void WaitWriteback(int descriptor, std::int64_t offset, std::int64_t length);

// Writes a folder's entries (a rename into it) to the disk.
bool SyncFolder(const QString& folder);

// True when the last failed file operation of this thread ran out of space: the disk
// or quota is full, or a file-size limit was reached.
bool LastErrorWasDiskFull();

} // namespace patchwell
