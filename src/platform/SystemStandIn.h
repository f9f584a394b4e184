#pragma once

#include <QString>
#include <optional>

namespace patchwell {

enum class RegistryHive { LocalMachine, CurrentUser };

enum class ShellFolder { CommonAppData, Windows, System, SystemX86, ProgramFilesX86 };

// Stands in for the registry, the shell folders and IsWow64Process where there are
// none. Its file is INI text:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tarvelo\Vellumar\Config]   a key that exists
//   WQPath=D:\Data                                          one of its string values
//   [Shell Folders]                                         the shell's answers
//   CommonAppData=/srv/common
//   [System]
//   IsWow64Process=1                                        present, and its answer
//
// Without the file, no key exists and the shell folders take this system's defaults.
class SystemStandIn
{
public:
    explicit SystemStandIn(QString file);

    // nullopt: the key does not open.
    std::optional<class RegistryKey> OpenKey(RegistryHive hive, const QString& path) const;

    // nullopt: the shell cannot give this folder.
    std::optional<QString> ShellFolderPath(ShellFolder folder) const;

    // nullopt: the system has no IsWow64Process; otherwise its answer.
    std::optional<bool> IsWow64Process() const;

private:
    bool HasFile() const;
    QString m_file;
};

class RegistryKey
{
public:
    RegistryKey(QString file, QString section)
        : m_file(std::move(file)), m_section(std::move(section))
    {}
    // nullopt: the value cannot be read.
    std::optional<QString> ReadString(const QString& valueName) const;

private:
    QString m_file;
    QString m_section;
};

QString RegistryHiveName(RegistryHive hive);

// The folder that holds the running executable.
QString ExecutableFolder();

} // namespace patchwell
