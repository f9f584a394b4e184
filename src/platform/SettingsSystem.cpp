#include "platform/Settings.h"

#include "platform/SafeFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The defaults and the private folder, as this system lays them out.

namespace patchwell {

QString Settings::DefaultPlainFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + u"/.cache"_s;
    return base + u"/patchwell/wq"_s;
}

QString Settings::DefaultRegistryFile()
{
    return u"/etc/patchwell/registry.ini"_s;
}

QString Settings::UserDataFolder(const QProcessEnvironment& environment)
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    QString base = environment.value(u"XDG_DATA_HOME"_s);
    if (!QDir::isAbsolutePath(base)) {
        QString home = environment.value(u"HOME"_s);
        if (home.isEmpty())
            home = QDir::homePath();
        base = home + u"/.local/share"_s;
    }
    return QDir::cleanPath(base + u"/patchwell"_s);
}

Error EnsurePrivateFolder(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));
    QString reason;
    const SafeFolder parent = SafeFolder::Open(info.absolutePath(), true, &reason);
    const SafeFolder folder =
        parent.Valid() ? parent.OpenBelow(info.fileName(), true, &reason, S_IRWXU) : SafeFolder();
    struct stat status
    {
    };
    if (folder.Valid() && ::fstat(folder.Descriptor(), &status) == 0 &&
        status.st_uid != ::geteuid())
        reason = FileErrorText(QDir::toNativeSeparators(path), EPERM) + u" (another user's)"_s;
    else if (folder.Valid() && ::fchmod(folder.Descriptor(), S_IRWXU) != 0)
        reason = FileErrorText(QDir::toNativeSeparators(path), errno);
    else if (folder.Valid())
        return {};
    return Error::Failed(reason);
}

} // namespace patchwell
