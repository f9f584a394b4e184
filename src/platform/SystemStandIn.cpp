#include "platform/SystemStandIn.h"

#include "platform/PrivateProfile.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kShellSection = u"Shell Folders";
constexpr auto kSystemSection = u"System";

QString ShellFolderName(ShellFolder folder)
{
    switch (folder) {
    case ShellFolder::CommonAppData:
        return u"CommonAppData"_s;
    case ShellFolder::Windows:
        return u"Windows"_s;
    case ShellFolder::System:
        return u"System"_s;
    case ShellFolder::SystemX86:
        return u"SystemX86"_s;
    case ShellFolder::ProgramFilesX86:
        return u"ProgramFilesX86"_s;
    }
    return {};
}

// Where this system keeps what the Windows folders hold there.
QString DefaultShellFolder(ShellFolder folder)
{
    switch (folder) {
    case ShellFolder::CommonAppData:
        return u"/var/lib"_s;
    case ShellFolder::Windows:
        return u"/etc"_s;
    case ShellFolder::System:
        return u"/usr/lib"_s;
    case ShellFolder::SystemX86:
        return u"/usr/lib32"_s;
    case ShellFolder::ProgramFilesX86:
        return u"/opt"_s;
    }
    return {};
}

} // namespace

QString RegistryHiveName(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? u"HKEY_LOCAL_MACHINE"_s : u"HKEY_CURRENT_USER"_s;
}

SystemStandIn::SystemStandIn(QString file) : m_file(std::move(file)) {}

bool SystemStandIn::HasFile() const
{
    return !m_file.isEmpty() && PrivateProfile::Load(m_file) != nullptr;
}

std::optional<RegistryKey> SystemStandIn::OpenKey(RegistryHive hive, const QString& path) const
{
    const auto document = m_file.isEmpty() ? nullptr : PrivateProfile::Load(m_file);
    const QString section = RegistryHiveName(hive) + u'\\' + path;
    if (!document || !document->HasSection(section))
        return std::nullopt;
    return RegistryKey(m_file, section);
}

std::optional<QString> SystemStandIn::ShellFolderPath(ShellFolder folder) const
{
    if (!HasFile())
        return DefaultShellFolder(folder);
    return PrivateProfile::Load(m_file)->Value(kShellSection, ShellFolderName(folder));
}

std::optional<bool> SystemStandIn::IsWow64Process() const
{
    if (!HasFile())
        return std::nullopt;
    const auto value = PrivateProfile::Load(m_file)->Value(kSystemSection, u"IsWow64Process");
    if (!value)
        return std::nullopt;
    return PrivateProfile::LeadingNumber(*value).value_or(0) != 0;
}

std::optional<QString> RegistryKey::ReadString(const QString& valueName) const
{
    const auto document = PrivateProfile::Load(m_file);
    if (!document)
        return std::nullopt;
    return document->Value(m_section, valueName);
}

QString ExecutableFolder()
{
    const QFileInfo self(u"/proc/self/exe"_s);
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QCoreApplication::applicationDirPath();
}

} // namespace patchwell
