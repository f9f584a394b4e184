#include "cli/CliCommand.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"

using namespace Qt::StringLiterals;

namespace patchwell {

int PathsCommand(const Settings& settings, const QStringList& arguments)
{
    if (!arguments.isEmpty()) {
        PrintError(u"patchwell-cli: paths takes no arguments\n"_s);
        return kExitUsage;
    }
    const ProductPaths paths(settings, SystemStandIn(settings.registryFile));
    const auto line = [](const char* name, const QString& value) {
        PrintOut(QString::fromLatin1(name) + u'\t' + value + u'\n');
    };
    line("m_programFolder", paths.m_programFolder);
    line("programFolderSource", settings.programFolderSource);
    line("settingsFile", settings.settingsFile);
    line("m_dataFolder", paths.m_dataFolder);
    line("m_dataParentFolder", paths.m_dataParentFolder);
    line("m_commonDataFolder", paths.m_commonDataFolder);
    line("m_windowsFolder", paths.m_windowsFolder);
    line("m_systemFolder", paths.m_systemFolder);
    line("m_systemX86Folder", paths.m_systemX86Folder);
    line("m_programFilesFolder", paths.m_programFilesFolder);
    line("m_isWow64", paths.m_isWow64 ? u"1"_s : u"0"_s);
    line("m_pfnIsWow64Process", paths.m_hasIsWow64Process ? u"present"_s : u"absent"_s);
    return kExitOk;
}

} // namespace patchwell
