/*
 * Builds default paths as strings, and separately makes one folder private to the current user.
 * The path functions only fall back from one base folder to another, while EnsurePrivateFolder
 * opens the folder through SafeFolder and reports failure as an Error.
 */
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
    // An unset or empty variable is not absolute either, so with HOME=/home/ann the result is
    // /home/ann/.local/share/patchwell.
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
    // Cleaning drops a trailing slash, which would leave fileName() empty: /a/b/ splits into /a
    // and b.
    const QFileInfo info(QDir::cleanPath(path));
    const auto parent = SafeFolder::Open(info.absolutePath(), true);
    if (!parent)
        return parent.Failure();
    const auto folder = parent->OpenBelow(info.fileName(), true, S_IRWXU);
    if (!folder)
        return folder.Failure();
    struct stat status
    {
    };
    if (::fstat(folder->Descriptor(), &status) == 0 && status.st_uid != ::geteuid())
        return {ErrorKind::Refused,
                FileErrorText(QDir::toNativeSeparators(path), EPERM) + u" (another user's)"_s};
    // An existing folder may have a wider mode, so 0755 is tightened to 0700, through the same
    // descriptor whose owner was checked.
    if (::fchmod(folder->Descriptor(), S_IRWXU) != 0)
        return Error::Failed(FileErrorText(QDir::toNativeSeparators(path), errno));
    return {};
}

} // namespace patchwell
