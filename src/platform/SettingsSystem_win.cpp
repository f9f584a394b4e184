#include "platform/Settings.h"

#include "platform/SafeFolder.h"
#include "platform/win/WinFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <io.h>

using namespace Qt::StringLiterals;

// The defaults and the private folder, as Windows lays them out.

namespace patchwell {

QString Settings::DefaultPlainFolder()
{
    return u"C:/wq"_s;
}

// No file: the registry, the shell folders and IsWow64Process2 themselves answer.
QString Settings::DefaultRegistryFile()
{
    return {};
}

QString Settings::UserDataFolder(const QProcessEnvironment& environment)
{
    QString base = QDir::fromNativeSeparators(environment.value(u"LOCALAPPDATA"_s));
    if (!QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(base + u"/Patchwell"_s);
}

// The plain catalogues live in C:\wq, where every account may make folders: it is made
// with a private, protected access list, and one found with another owner or a list that
// lets others in is refused rather than trusted (whoever made it may read or plant in
// it). A list is not put on afresh: Wine, which maps lists to file modes, would loosen it.
Error EnsurePrivateFolder(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString shown = QDir::toNativeSeparators(path);
    const auto parent = SafeFolder::Open(info.absolutePath(), true);
    if (!parent)
        return parent.Failure();
    const auto folder = parent->OpenBelow(info.fileName(), true, 0700);
    if (!folder)
        return folder.Failure();
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(folder->Descriptor()));
    if (!win::OwnedByThisUser(handle))
        return {ErrorKind::Refused, FileErrorText(shown, EPERM) + u" (another user's)"_s};
    if (!win::AccessListIsPrivate(handle))
        return {ErrorKind::Refused, shown + u": its access list lets other accounts in"_s};
    return {};
}

} // namespace patchwell
