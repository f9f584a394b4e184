#include "platform/SystemStandIn.h"

#include "platform/PrivateProfile.h"
#include "platform/SystemAnswers.h"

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

} // namespace

QString RegistryHiveName(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? u"HKEY_LOCAL_MACHINE"_s : u"HKEY_CURRENT_USER"_s;
}

SystemStandIn::SystemStandIn(QString file) : m_file(std::move(file)) {}

bool SystemStandIn::HasFile() const
{
    return !m_file.isEmpty() &&
           PrivateProfile::Load(m_file, FileTrust::AsNamed).ValueOr(nullptr) != nullptr;
}

std::optional<RegistryKey> SystemStandIn::OpenKey(RegistryHive hive, const QString& path) const
{
    const QString section = RegistryHiveName(hive) + u'\\' + path;
    if (m_file.isEmpty())
        return SystemKeyExists(hive, path) ? std::optional(RegistryKey(QString(), section))
                                           : std::nullopt;
    const auto document = PrivateProfile::Load(m_file, FileTrust::AsNamed).ValueOr(nullptr);
    if (!document || !document->HasSection(section))
        return std::nullopt;
    return RegistryKey(m_file, section);
}

std::optional<QString> SystemStandIn::ShellFolderPath(ShellFolder folder) const
{
    if (!HasFile())
        return SystemShellFolder(folder);
    return PrivateProfile::Load(m_file, FileTrust::AsNamed)
        .ValueOr(nullptr)
        ->Value(kShellSection, ShellFolderName(folder));
}

std::optional<bool> SystemStandIn::IsWow64Process() const
{
    if (!HasFile())
        return SystemIsWow64Process();
    const auto value = PrivateProfile::Load(m_file, FileTrust::AsNamed)
                           .ValueOr(nullptr)
                           ->Value(kSystemSection, u"IsWow64Process");
    if (!value)
        return std::nullopt;
    return PrivateProfile::LeadingNumber(*value).value_or(0) != 0;
}

std::optional<QString> RegistryKey::ReadString(const QString& valueName) const
{
    if (m_file.isEmpty())
        return SystemKeyValue(m_section, valueName);
    const auto document = PrivateProfile::Load(m_file, FileTrust::AsNamed).ValueOr(nullptr);
    if (!document)
        return std::nullopt;
    return document->Value(m_section, valueName);
}

} // namespace patchwell
