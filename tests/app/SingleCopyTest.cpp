/*
 * Checks that one program folder is served by one running copy, using the built program in
 * separate processes and RaiseMainWindow inside the test process. The process tests meet at the
 * lock path that SingleInstance derives from the folder, so each uses a fresh temporary folder.
 */
#include "TestSupport.h"
#include "app/CPatchwellApp.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QThread>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

const QString kPatchwell = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell");

// The parent owns the process object, and destroying a QProcess kills a program still running, so
// a test that stops early leaves none behind.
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
    ASSERT_TRUE(second->waitForFinished(20000));
    // An exit code means something only after a normal exit, so this is checked first.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_EQ(first->state(), QProcess::Running); // still the one copy
    first->kill();
    // Waits until the killed process is really gone; otherwise the next start could still meet a
    // living first copy.
    first->waitForFinished();

    // Killed without cleaning up: the next start is a first copy again.
    QProcess* again = Start(folder.path(), &owner);
    // A start that hands over ends by itself, so still running after 1.5 seconds counts as being
    // the first copy.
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
    ASSERT_TRUE(held.tryLock(0));
    QObject owner;
    QProcess* second = Start(folder.path(), &owner);
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    // The exit code is 0 here as well, so only the text on standard error tells this case from a
    // successful handover.
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().contains("did not answer"));
}

TEST(SingleCopy, RaiseRestoresTheMinimisedWindow)
{
    // QApplication keeps references to argc and argv, so both must outlive it and are declared
    // before it.
    int argc = 1;
    char name[] = "test_app";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget other;
    other.setWindowTitle(u"Something else"_s);
    other.show();
    QWidget window;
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
