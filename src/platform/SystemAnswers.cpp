/*
 * Answers registry and WOW64 questions with fixed "nothing there" results and maps the shell
 * folders to Unix paths. ExecutableFolder alone looks at the running process.
 */
#include "platform/SystemAnswers.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {

bool SystemKeyExists(RegistryHive, const QString&)
{
    return false;
}

std::optional<QString> SystemKeyValue(const QString&, const QString&)
{
    return std::nullopt;
}

// Where this system keeps what the Windows folders hold there.
std::optional<QString> SystemShellFolder(ShellFolder folder)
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
    // Reached only for a value outside the listed cases; the answer is then present but empty, not
    // nullopt.
    return QString();
}

std::optional<bool> SystemIsWow64Process()
{
    return std::nullopt;
}

QString ExecutableFolder()
{
    // This link names the running binary, whatever the working directory or argv[0].
    const QFileInfo self(u"/proc/self/exe"_s);
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QCoreApplication::applicationDirPath();
}

} // namespace patchwell
