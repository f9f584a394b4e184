#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kProgram = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell");

struct Ended
{
    int status = -1;
    QByteArray out;
    QByteArray error;
};

Ended RunWithoutDisplay(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(kProgram, arguments);
    Ended ended;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return ended;
    ended.status = process.exitCode();
    ended.out = process.readAllStandardOutput();
    ended.error = process.readAllStandardError();
    return ended;
}

} // namespace

TEST(NoDisplay, SaysWhatToDoAndExitsOneWhileHelpAndVersionStillAnswer)
{
    const Ended window = RunWithoutDisplay({u"--server"_s, u"127.0.0.1:9"_s});
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.error,
              QByteArray("patchwell: no display: run it on a desktop, or use patchwell-cli\n"));
    EXPECT_TRUE(window.out.isEmpty());

    const Ended help = RunWithoutDisplay({u"--help"_s});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--server")) << help.out.toStdString();
    const Ended version = RunWithoutDisplay({u"--version"_s});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("patchwell ")) << version.out.toStdString();
}
