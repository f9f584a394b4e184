/*
 * Checks what a start of the program does while another copy already holds the same program
 * folder, and that the help and version options answer without a window system. Copies meet
 * through the program folder, whose path determines the lock file, so the tests that need one
 * create a temporary folder of their own. Some tests run the built binary as child processes,
 * while others put the windows of the first copy into this process under a local QApplication.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "app/CPatchwellApp.h"
#include "platform/SingleInstance.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CStartupWnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

#ifdef _WIN32
const QString kPatchwell = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell.exe");
#else
const QString kPatchwell = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell");
#endif

// Two calls with the same folder compete for the same lock. The process belongs to parent:
// deleting the parent deletes it, and the QProcess destructor kills a child that is still running.
QProcess* Start(const QString& folder, QObject* parent)
{
    auto* process = new QProcess(parent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process->setProcessEnvironment(environment);
    // No console server runs here: point the start-up fetch at a closed local port.
    process->start(kPatchwell,
                   {u"--program-folder"_s, folder, u"--server"_s, u"127.0.0.1:9"_s, u"--registry"_s,
                    folder + u"/registry.ini"_s, u"--plain-folder"_s, folder + u"/wq"_s});
    return process;
}

TEST(SingleCopy, SecondStartHandsOverAndExitsZero)
{
    QTemporaryDir folder;
    // Declared after the folder and so destroyed before it: the child processes are gone when the
    // folder is removed.
    QObject owner;
    QProcess* first = Start(folder.path(), &owner);
    ASSERT_TRUE(first->waitForStarted());
    // The first copy is ready once it holds its lock.
    const QString lockPath = SingleInstance(folder.path()).LockPath();
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(lockPath) && timer.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(lockPath));

    QProcess* second = Start(folder.path(), &owner);
    // The second copy has to end by itself; one that opened a window of its own would run on and
    // fail this wait.
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_EQ(first->state(), QProcess::Running); // still the one copy
    first->kill();
    first->waitForFinished();

    // Killed without cleaning up: the next start is a first copy again.
    QProcess* again = Start(folder.path(), &owner);
    // The wait is meant to fail: a copy still running after 1.5 seconds has not handed over and
    // left, although the lock of the killed one was never released in an orderly way.
    EXPECT_FALSE(again->waitForFinished(1500));
    EXPECT_EQ(again->state(), QProcess::Running);
    again->kill();
    again->waitForFinished();
}

TEST(SingleCopy, ASecondStartThatCannotReachTheFirstSaysSo)
{
    QTemporaryDir folder;
    // A first copy that holds its lock but does not answer, as while it starts.
    QLockFile held(SingleInstance(folder.path()).LockPath());
    // The lock is now held by a live process, this one, in which nothing listens for a second
    // copy.
    ASSERT_TRUE(held.tryLock(0));
    QObject owner;
    QProcess* second = Start(folder.path(), &owner);
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // The exit code is 0 as after a successful hand-over, so the error text is what tells the two
    // cases apart.
    EXPECT_TRUE(second->readAllStandardError().contains("did not answer"));
}

TEST(SingleCopy, RaiseRestoresTheMinimisedWindow)
{
    // QApplication refers to argc and argv for as long as it lives, so they are locals declared
    // ahead of it.
    int argc = 1;
    char name[] = "test_app";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget other;
    other.setWindowTitle(u"Something else"_s);
    other.show();
    QWidget window;
    // Two windows are open and just this one carries the main title, so the call has to pick it
    // out.
    window.setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    window.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(window.isMinimized());
    EXPECT_TRUE(RaiseMainWindow());
    QApplication::processEvents();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

} // namespace

namespace {

TEST(NoDisplay, HelpAndVersionAnswerWithoutAWindowSystem)
{
    // As over ssh: no display, no platform chosen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_SESSION_TYPE is removed as well, since Qt may choose its platform from it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    struct Case
    {
        QString option;
        QByteArray printed;
    };
    const Case cases[] = {
        {u"--version"_s, "patchwell "}, {u"--help"_s, "--program-folder"}, {u"-h"_s, "--server"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.option.toStdString());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(kPatchwell, {test.option});
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().contains(test.printed));
    }
}

TEST(SingleCopy, ASecondStartDuringTheStartupFetchRaisesTheStartupWindow)
{
    int argc = 1;
    char name[] = "test_app";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // A console that takes the connection and never answers: the fetch is still at work
    // when the second copy starts.
    TestServer::Instance().Server().SetMisbehaviour({{"/uploaded/", "fault=hang"}});
    QTemporaryDir folder;
    Settings settings;
    settings.server = TestServer::Instance().Authority();
    settings.caFile = TestServer::Instance().CaFile();
    settings.key = Settings::DefaultKey();
    settings.programFolder = folder.path();
    settings.plainFolder = folder.path() + u"/wq"_s;
    settings.registryFile = folder.path() + u"/registry.ini"_s;
    SingleInstance instance(folder.path());
    // Makes this process the first copy, in the same program folder that Start passes to the
    // second one.
    ASSERT_TRUE(instance.TryBecomePrimary());
    QObject::connect(&instance, &SingleInstance::activationRequested, [] { RaiseMainWindow(); });

    CPatchwellDlg dialog(settings);
    QObject owner;
    QProcess* second = nullptr;
    bool restored = false;
    // Starts at the failing value, so that a lambda that returns early cannot pass the checks at
    // the end.
    bool dialogShown = true;
    // Queued here and run by the event loop inside RunStartupFetch: the steps must happen during
    // the fetch, and the checks after that call read what they left behind.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dialog.StartupWindow() && dialog.StartupWindow()->isVisible(); }));
        CStartupWnd* startup = dialog.StartupWindow();
        if (!startup)
            return;
        startup->showMinimized();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startup->isMinimized(); }));
        second = Start(folder.path(), &owner);
        // Waits with qWaitFor because it keeps this thread's events going; waitForFinished would
        // block the thread that has to answer the second copy.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 20000));
        restored = QTest::qWaitFor([&] { return !startup->isMinimized(); });
        dialogShown = dialog.isVisible();
        // The server never answers, so the test ends the fetch by cancelling it.
        QTest::mouseClick(startup->CancelButton(), Qt::LeftButton);
    });
    dialog.RunStartupFetch();
    // Reset before the first ASSERT, which could leave the test early and keep the shared server
    // hanging for later tests.
    TestServer::Instance().Server().SetMisbehaviour({});

    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // Answered: the first copy served its socket while it fetched.
    EXPECT_FALSE(second->readAllStandardError().contains("did not answer"));
    EXPECT_TRUE(restored);
    // The dialog still waits for the fetch's end.
    EXPECT_FALSE(dialogShown);
}

} // namespace
