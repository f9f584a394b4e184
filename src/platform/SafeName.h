#pragma once

#include <QString>
#include <optional>

namespace patchwell {

// Texts read from databases and URLs become folder and file names only through this:
// the text itself when it is one harmless path component, nullopt when it could climb
// out of its folder or name no file at all ("", ".", "..", a separator, a NUL or other
// control character, more than 255 bytes).
std::optional<QString> SafePathComponent(const QString& text);

} // namespace patchwell
