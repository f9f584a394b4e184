#pragma once

#include "platform/SystemStandIn.h"

#include <QString>
#include <optional>

namespace patchwell {

// What the system itself answers when no stand-in file is given: on Windows the real
// registry (the 32-bit view), the shell's known folders and IsWow64Process2; on Linux no
// key exists and the shell folders are this system's counterparts.

bool SystemKeyExists(RegistryHive hive, const QString& path);
// A string value of a key named as "HKEY_LOCAL_MACHINE\PATH" (RegistryHiveName + path);
// nullopt when it cannot be read.
std::optional<QString> SystemKeyValue(const QString& key, const QString& valueName);
std::optional<QString> SystemShellFolder(ShellFolder folder);
std::optional<bool> SystemIsWow64Process();

} // namespace patchwell
