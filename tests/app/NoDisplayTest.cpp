/*
 * Starts the built program in a child process whose environment names no window system, then
 * checks its exit code and error text. The check is made with DISPLAY unset and again with DISPLAY
 * naming a server that does not exist; both must end alike. On Windows the test is skipped and the
 * helpers are not compiled.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

#ifndef _WIN32
const QString kProgram = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell");

struct Ended
{
    // Stays -1 when the program did not start, ran out of time or crashed, so such a run cannot
    // match an expected exit code.
    int status = -1;
    QByteArray out;
    QByteArray error;
};

Ended RunWithoutDisplay(const QStringList& arguments, const QString& display = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a platform such as offscreen would let the window open without a
    // display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(u"DISPLAY"_s, display);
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
#endif

} // namespace

// --help and --version without a display: SingleCopyTest.cpp.
TEST(NoDisplay, TheWindowSaysWhatToDoAndExitsOne)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows desktop session always has its window system: there is no display "
                    "to be without";
#else
    const Ended window = RunWithoutDisplay({u"--server"_s, u"127.0.0.1:9"_s});
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.error,
              QByteArray("patchwell: no display: run it on a desktop, or use patchwell-cli\n"));
    EXPECT_TRUE(window.out.isEmpty());
    // A display named but gone (a stale DISPLAY) is no display either.
    const QString gone = u":%1"_s.arg(700 + QCoreApplication::applicationPid() % 200);
    // For ":742" this looks for the socket X742; were it there, a live display could answer.
    ASSERT_FALSE(QFileInfo::exists(u"/tmp/.X11-unix/X"_s + gone.mid(1)));
    const Ended stale = RunWithoutDisplay({}, gone);
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.error, window.error);
#endif
}
