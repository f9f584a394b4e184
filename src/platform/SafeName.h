#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace patchwell {

// Texts read from databases and URLs become folder and file names only through this:
// the text itself when it is one harmless path component that Windows could store too
// (the package tree is carried there, often on FAT or exFAT media); nullopt when it could
// climb out of its folder, names no file at all, or is a name Windows refuses: "", ".",
// "..", a separator, < > : " | ? *, a C0 or C1 control character, a trailing dot or
// blank, a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension, any
// case), more than 255 UTF-8 bytes or 255 UTF-16 units, or text that is not valid Unicode.
std::optional<QString> SafePathComponent(const QString& text);

// False when a symbolic link among root/components... (those that exist) leads outside
// root: a path built of safe components stays in its tree only if no link inside the
// tree points away from it. root itself may be a link.
bool StaysInsideTree(const QString& root, const QStringList& components);

} // namespace patchwell
