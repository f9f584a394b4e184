#include "platform/SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

int g_argc = 1;
char g_name[] = "test_platform";
char* g_argv[] = {g_name, nullptr};

QCoreApplication& App()
{
    static QCoreApplication app(g_argc, g_argv);
    return app;
}

TEST(SingleInstance, OneCopyPerFolderAndTheSecondWakesTheFirst)
{
    App();
    QTemporaryDir folderA, folderB;
    SingleInstance first(folderA.path());
    ASSERT_TRUE(first.TryBecomePrimary());
    SingleInstance second(folderA.path());
    EXPECT_FALSE(second.TryBecomePrimary());
    SingleInstance other(folderB.path());
    EXPECT_TRUE(other.TryBecomePrimary()); // another program folder is another copy

    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    // The second copy blocks while it writes, so it runs on its own thread.
    std::atomic<bool> notified = false;
    std::jthread client([&] { notified = second.NotifyPrimary(); });
    QElapsedTimer timer;
    timer.start();
    while (activations == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    client.join();
    EXPECT_TRUE(notified);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, StaleLockOfADeadCopyDoesNotBlock)
{
    App();
    QTemporaryDir folder;
    SingleInstance probe(folder.path());
    // A copy that dies holding its lock leaves the lock file behind.
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstance crashing(folder.path());
        ::_exit(crashing.TryBecomePrimary() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(probe.LockPath()));
    EXPECT_TRUE(probe.TryBecomePrimary());
}

TEST(SingleInstance, NoFirstCopyListeningIsNotAnError)
{
    App();
    QTemporaryDir folder;
    SingleInstance lonely(folder.path());
    EXPECT_FALSE(lonely.NotifyPrimary(200));
}

} // namespace
