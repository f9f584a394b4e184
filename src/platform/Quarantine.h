#pragma once

#include "platform/Error.h"

#include <QString>
#include <cstdint>

namespace patchwell {

// The folder of the program folder that keeps refused packages for inspection, and its
// bounds: the oldest go first once either is passed.
inline constexpr auto kQuarantineFolder = "Quarantine";
inline constexpr int kQuarantineFiles = 20;
inline constexpr std::int64_t kQuarantineBytes = std::int64_t{4} << 30;

// Copies the bytes of the open file `descriptor` into the quarantine folder at `folder`
// (made 0700, this user's), as a new file named after `name` and the time: the path of
// the copy. A file larger than the bound is not kept.
Result<QString> KeepInQuarantine(int descriptor, const QString& folder, const QString& name);

} // namespace patchwell
