#include "platform/ProductPaths.h"

#include "platform/PrivateProfile.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"
#include "platform/TextCase.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kProductKey = u"SOFTWARE\\Tarvelo\\Vellumar\\Config";
constexpr auto kUserKey = u"SOFTWARE\\VB and VBA Program Settings\\HALVENSCAN\\Config";
constexpr auto kShellFoldersKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr auto kCurrentVersionKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr auto kNoPath = u"NO_PATH";

QString CutAtLastSeparator(const QString& folder)
{
    const qsizetype cut = std::max(folder.lastIndexOf(u'/'), folder.lastIndexOf(u'\\'));
    return cut < 0 ? folder : folder.left(cut);
}

// A string value of a key: nullopt when the key does not open, "" when it opens but
// the value cannot be read (no further fallback then).
std::optional<QString> ReadKeyValue(const SystemStandIn& system, RegistryHive hive, QStringView key,
                                    const QString& value)
{
    const auto opened = system.OpenKey(hive, key.toString());
    if (!opened)
        return std::nullopt;
    return opened->ReadString(value).value_or(QString());
}

} // namespace

ProductPaths::ProductPaths(const Settings& settings, const SystemStandIn& system, Resolve resolve)
{
    const auto Cased = [resolve](const QString& path) {
        return resolve == Resolve::AsTheProductDoes ? UpperCaseInCLocale(path) : path;
    };
    m_programFolder = settings.programFolder;

    // The common data folder as the file system spells it; the upper-cased field would
    // not name it on a case-sensitive file system.
    QString commonData;
    bool commonResolved = true;
    if (const auto shell = system.ShellFolderPath(ShellFolder::CommonAppData)) {
        commonData = *shell;
    } else if (const auto value = ReadKeyValue(system, RegistryHive::LocalMachine, kShellFoldersKey,
                                               u"Common AppData"_s)) {
        commonData = *value;
    } else {
        commonResolved = false;
    }
    if (commonResolved) {
        commonData += u"/Vellumar"_s;
        if (resolve == Resolve::AsTheProductDoes && !QFileInfo(commonData).isDir())
            QDir().mkdir(commonData); // one level; a failure is ignored
    }
    m_commonDataFolder = Cased(commonData);

    if (const auto value =
            ReadKeyValue(system, RegistryHive::LocalMachine, kProductKey, u"WQPath"_s)) {
        m_dataFolder = *value;
    } else if (const auto user =
                   ReadKeyValue(system, RegistryHive::CurrentUser, kUserKey, u"WQPath"_s)) {
        m_dataFolder = *user;
    } else {
        m_dataFolder =
            PrivateProfile::ReadString(commonData + u"/WQPath.ini"_s, u"WQPATH", u"WQPATH",
                                       QString::fromUtf16(kNoPath), 0, FileTrust::AsNamed);
        if (m_dataFolder.compare(QStringView(kNoPath), Qt::CaseInsensitive) == 0)
            m_dataFolder = m_programFolder;
    }
    m_dataFolder = Cased(m_dataFolder);
    m_dataParentFolder = Cased(CutAtLastSeparator(m_dataFolder));

    m_windowsFolder = Cased(system.ShellFolderPath(ShellFolder::Windows).value_or(QString()));
    m_systemFolder = Cased(system.ShellFolderPath(ShellFolder::System).value_or(QString()));
    m_systemX86Folder = Cased(system.ShellFolderPath(ShellFolder::SystemX86).value_or(QString()));

    if (const auto wow64 = system.IsWow64Process()) {
        m_hasIsWow64Process = true;
        m_isWow64 = *wow64;
    }

    if (const auto shell = system.ShellFolderPath(ShellFolder::ProgramFilesX86)) {
        m_programFilesFolder = *shell;
    } else {
        m_programFilesFolder = ReadKeyValue(system, RegistryHive::LocalMachine, kCurrentVersionKey,
                                            u"ProgramFilesDir"_s)
                                   .value_or(QString());
    }
    m_programFilesFolder = Cased(m_programFilesFolder);
}

const ProductPaths& ProductPaths::Instance(const Settings& settings)
{
    static const ProductPaths paths(settings, SystemStandIn(settings.registryFile));
    return paths;
}

} // namespace patchwell
