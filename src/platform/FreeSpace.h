#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace patchwell {

// The bytes this user may still write on the file system that holds path, or that would
// hold it: a path that does not exist yet is looked up at its nearest existing folder.
// nullopt when no folder on the way can be asked.
std::optional<std::int64_t> FreeBytes(const QString& path);

} // namespace patchwell
