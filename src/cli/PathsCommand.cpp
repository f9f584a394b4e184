#include "cli/CliCommand.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"

using namespace Qt::StringLiterals;

namespace patchwell {

int PathsCommand(const Settings& settings, const QStringList& arguments)
{
    if (!arguments.isEmpty())
        return UsageError("paths", u"takes no arguments"_s);
    // As they are on this system, and without making the folders it names.
    const ProductPaths paths(settings, SystemStandIn(settings.registryFile),
                             ProductPaths::Resolve::LookOnly);
    const auto line = [](const char* name, const QString& value) {
        PrintOut(QString::fromLatin1(name) + u'\t' + value + u'\n');
    };
    line("program-folder", paths.m_programFolder);
    line("program-folder-source", settings.programFolderSource);
    line("settings-file", settings.settingsFile);
    line("plain-folder", settings.plainFolder);
    line("registry-file", settings.registryFile);
    line("data-folder", paths.m_dataFolder);
    line("data-parent-folder", paths.m_dataParentFolder);
    line("common-data-folder", paths.m_commonDataFolder);
    line("windows-folder", paths.m_windowsFolder);
    line("system-folder", paths.m_systemFolder);
    line("system-x86-folder", paths.m_systemX86Folder);
    line("program-files-folder", paths.m_programFilesFolder);
    line("is-wow64", paths.m_isWow64 ? u"1"_s : u"0"_s);
    line("is-wow64-process", paths.m_hasIsWow64Process ? u"present"_s : u"absent"_s);
    return kExitOk;
}

} // namespace patchwell
