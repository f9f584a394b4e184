#include "TestSupport.h"
#include "app/CPatchwellApp.h"
#include "platform/SingleInstance.h"
#include "ui/CPatchwellDlg.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace patchwell;

// The window's single copy under Windows: Qt's lock file and local socket (a named pipe
// there), the second start handing over to the first, which raises its window.

namespace {

const QString kPatchwell = QStringLiteral(PATCHWELL_BINARY_DIR "/src/app/patchwell.exe");

int g_argc = 1;
char g_name[] = "test_windows_app";
char* g_argv[] = {g_name, nullptr};

QApplication& App()
{
    static QApplication app(g_argc, g_argv);
    return app;
}

QProcess* Start(const QString& folder, QObject* parent)
{
    auto* process = new QProcess(parent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process->setProcessEnvironment(environment);
    // No console server runs here: the start-up fetch goes to a closed local port.
    process->start(kPatchwell,
                   {u"--program-folder"_s, folder, u"--server"_s, u"127.0.0.1:9"_s, u"--registry"_s,
                    folder + u"/registry.ini"_s, u"--plain-folder"_s, folder + u"/wq"_s});
    return process;
}

TEST(WindowsSingleCopy, SecondStartHandsOverAndExitsZero)
{
    App();
    QTemporaryDir folder;
    QObject owner;
    QProcess* first = Start(folder.path(), &owner);
    ASSERT_TRUE(first->waitForStarted());
    // The first copy is ready once it holds its lock.
    const QString lockPath = SingleInstance(folder.path()).LockPath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lockPath); }, 30000))
        << lockPath.toStdString();

    QProcess* second = Start(folder.path(), &owner);
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running); // still the one copy
    first->kill();
    first->waitForFinished();
}

TEST(WindowsSingleCopy, RaiseRestoresTheMinimisedWindow)
{
    App();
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
