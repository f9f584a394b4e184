#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace patchwell::test {

// What one run of patchwell-cli did.
struct CliRun
{
    int status = -1; // -1: it crashed or did not end in time
    QString out;
    QString err;
};

// This process's environment without any PATCHWELL_ variable of the machine, plus extra
// ("NAME=value" each).
inline QProcessEnvironment CliEnvironment(const QStringList& extra = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QStringLiteral("PATCHWELL_")))
            environment.remove(name);
    }
    for (const QString& pair : extra)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    return environment;
}

// How a test opens the program's channels: as text, so that Windows's line ends ("\r\n")
// read as "\n" and the same expectations hold on both systems.
inline constexpr QIODevice::OpenMode kCliChannels = QIODevice::ReadWrite | QIODevice::Text;

inline QString CliBinary()
{
    return QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli");
}

inline CliRun RunCli(const QStringList& arguments, const QStringList& environment = {},
                     int patienceMs = 120000)
{
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment(environment));
    cli.start(CliBinary(), arguments, kCliChannels);
    cli.closeWriteChannel();
    if (!cli.waitForFinished(patienceMs))
        return {};
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput()),
            QString::fromUtf8(cli.readAllStandardError())};
}

} // namespace patchwell::test
