#pragma once

#include "platform/Error.h"
#include "platform/Settings.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace patchwell {

// Where a setting's value comes from; the earlier ones win.
enum class SettingSource { CommandLine, Environment, SettingsFile, Default };

// "option", "environment", "settings file" or "default", as the window shows it.
QString SettingSourceText(SettingSource source);

// What a program was started with, kept so that its settings can be asked again: where
// each value comes from, and what they come to once the settings file has changed.
class SettingsOrigin
{
public:
    SettingsOrigin(QStringList arguments, QProcessEnvironment environment,
                   QString executableFolder);

    // The option's source, as resolving the settings now records it (Settings::origins).
    SettingSource SourceOf(const QString& option) const;
    // ResolveSettings again, reading the settings file as it is now.
    SettingsResult Resolve(bool createProgramFolder = true) const;

private:
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    QString m_executableFolder;
};

// The file the window writes: the one the settings were read from, otherwise
// patchwell.ini in the program folder.
QString SettingsFileToWrite(const Settings& settings);

// Sets each option (key) of the [Patchwell] section of the settings file at path to its
// value, an empty value clearing it, and keeps every other byte of the file. The file is
// replaced whole or not at all, and never written through a link: a link standing under
// its name is refused, as is another user's file. False, with a reason that names the
// file, when it cannot be written; the old file then stays as it was.
Error WriteSettingsFile(const QString& path,
                        const std::vector<std::pair<QString, QString>>& values);

// The file's bytes, or nullopt when there is none; read without following a link.
Result<std::optional<QByteArray>> ReadSettingsFile(const QString& path);

// Puts bytes back as the whole file (nullopt: removes it), as WriteSettingsFile writes.
Error RestoreSettingsFile(const QString& path, const std::optional<QByteArray>& bytes);

} // namespace patchwell
