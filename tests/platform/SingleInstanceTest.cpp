/*
 * Checks that one copy runs per program folder, that a later copy can wake the first, and that the
 * lock and socket lie where only this user can reach them. A copy calls TryBecomePrimary first;
 * one that gets false calls NotifyPrimary, and the first copy then emits activationRequested. That
 * signal needs a running event loop, so the tests process events on the main thread while the
 * notifying copy works on another. Where the files go depends on environment variables, which
 * ScopedEnvironment sets before the objects are built.
 */
#include "platform/SingleInstance.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>

#include <atomic>
#include <memory>
#include <optional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both have
// to outlast it.
int g_argc = 1;
char g_name[] = "test_platform";
char* g_argv[] = {g_name, nullptr};

// A process may hold only one application object, so the tests share this one. It is built on the
// first call, and each test calls App itself so that it also works when run alone.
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
    // Both copies live in one process here, so the lock has to turn away a second holder within
    // the same process too.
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
    // The signal is handled while this thread processes events. The limit of five seconds turns a
    // lost notification into a failed check instead of a hang.
    while (activations == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Joining first makes sure the thread has stored its answer before notified is read.
    client.join();
    EXPECT_TRUE(notified);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, StaleLockOfADeadCopyDoesNotBlock)
{
#ifdef _WIN32
    GTEST_SKIP() << "the copy that dies holding its lock is a forked child (POSIX only)";
#else
    App();
    QTemporaryDir folder;
    SingleInstance probe(folder.path());
    // A copy that dies holding its lock leaves the lock file behind.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child leaves through _exit, which runs no destructors, so the lock is never
        // released. It also keeps the child from going on with the rest of the test program.
        SingleInstance crashing(folder.path());
        ::_exit(crashing.TryBecomePrimary() ? 0 : 1);
    }
    // Waiting also reaps the child. Until then its process id still exists, and a check for a
    // living holder would find it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 0 means the child really held the lock. Without this, the last check could pass
    // with no stale lock at all.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(probe.LockPath()));
    EXPECT_TRUE(probe.TryBecomePrimary());
#endif
}

TEST(SingleInstance, NoFirstCopyListeningIsNotAnError)
{
    App();
    QTemporaryDir folder;
    SingleInstance lonely(folder.path());
    // Nobody became primary for this folder, so nothing listens, and the answer is a plain false.
    EXPECT_FALSE(lonely.NotifyPrimary(200));
}

// Sets environment variables for the life of the object, and puts them back after.
class ScopedEnvironment
{
public:
    void Set(const char* name, const QString& value)
    {
        Remember(name);
        qputenv(name, QFile::encodeName(value));
    }
    void Unset(const char* name)
    {
        Remember(name);
        qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    // An empty optional means the variable was not set at all, which is not the same as being set
    // to an empty string.
    void Remember(const char* name)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                       ? std::optional<QByteArray>(qgetenv(name))
                                       : std::nullopt);
    }
    // Only the pointer to the name is kept, so callers have to pass strings that outlive the
    // object, such as literals.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

#ifndef _WIN32
// Uses lstat, so a symbolic link is judged itself and not its target. The file type bits are
// included, which is why callers mask the result.
mode_t ModeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Makes a folder look like another account's: that account's when the tests run as root,
// otherwise one open to everyone.
void HandToAnotherAccount(const QString& path)
{
    constexpr uid_t kNobody = 65534;
    // Only root may give a file away. Without root, a mode of 0777 stands in for foreign
    // ownership, as anyone could then write there.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
    else
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
}
#endif

TEST(SingleInstance, LockAndSocketLiveInTheUsersRuntimeFolder)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "the runtime folder (XDG_RUNTIME_DIR, TMPDIR) and its modes are Linux's: on Windows "
           "the socket is a named pipe";
#else
    App();
    QTemporaryDir runtime, program;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", runtime.path());
    SingleInstance instance(program.path());
    EXPECT_EQ(QFileInfo(instance.LockPath()).path(), runtime.path());
    EXPECT_EQ(QFileInfo(instance.ServerName()).path(), runtime.path());
    ASSERT_TRUE(instance.TryBecomePrimary());
    EXPECT_TRUE(QFile::exists(instance.LockPath()));
    // Group and others get no rights at all on the socket.
    EXPECT_EQ(ModeOf(instance.ServerName()) & 077, 0u);

    // No runtime folder: a private folder of the user's, made mode 0700.
    QTemporaryDir temp;
    environment.Unset("XDG_RUNTIME_DIR");
    environment.Set("TMPDIR", temp.path());
    SingleInstance fallback(program.path());
    const QString folder = QFileInfo(fallback.LockPath()).path();
    // The slash at the end keeps a sibling folder whose name merely starts the same from passing.
    EXPECT_TRUE(folder.startsWith(temp.path() + u'/')) << folder.toStdString();
    // The wider mask also covers the set-id and sticky bits, which have to be clear.
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    // This succeeds although instance still holds the lock for the same program folder, because
    // that lock lies in the other runtime folder.
    EXPECT_TRUE(fallback.TryBecomePrimary());
#endif
}

// Another account that knows the names can plant a runtime folder, a held lock and a
// listening socket where this user's would go: none of it blocks or answers this user.
TEST(SingleInstance, WhatAnotherAccountPlantsNeitherBlocksNorFools)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    App();
    QTemporaryDir shared, program, cache;
    // World-writable with the sticky bit, the usual mode of /tmp.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString plantedRuntime = shared.path() + u"/run"_s;
    // The name ends in the effective user id, for example patchwell-1000 for user 1000.
    const QString plantedTemp = shared.path() + u"/patchwell-"_s + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(plantedRuntime));
    ASSERT_TRUE(QDir().mkpath(plantedTemp));

    // What the first copy would leave there, held and listening.
    QString lockName, socketName;
    {
        ScopedEnvironment environment;
        environment.Set("XDG_RUNTIME_DIR", plantedRuntime);
        // The folder is still private at this point, so it is accepted and the names can be read
        // off. Only the file names are kept, as the same pair is planted in both folders.
        ASSERT_EQ(::chmod(QFile::encodeName(plantedRuntime).constData(), 0700), 0);
        const SingleInstance names(program.path());
        lockName = QFileInfo(names.LockPath()).fileName();
        socketName = QFileInfo(names.ServerName()).fileName();
    }
    // Neither class can be moved, so the vectors hold pointers. They live to the end of the test,
    // which keeps the locks held and the sockets listening throughout.
    std::vector<std::unique_ptr<QLockFile>> locks;
    std::vector<std::unique_ptr<QLocalServer>> fakes;
    int fakeConnections = 0;
    for (const QString& folder : {plantedRuntime, plantedTemp}) {
        locks.push_back(std::make_unique<QLockFile>(folder + u'/' + lockName));
        ASSERT_TRUE(locks.back()->tryLock(0));
        fakes.push_back(std::make_unique<QLocalServer>());
        fakes.back()->setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(fakes.back()->listen(folder + u'/' + socketName));
        QObject::connect(fakes.back().get(), &QLocalServer::newConnection,
                         [&] { ++fakeConnections; });
        // From here on the runtime folder that was accepted above has a foreign owner or is open
        // to everyone, and it has to be passed over.
        HandToAnotherAccount(folder);
    }

    ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", plantedRuntime);
    // This makes the planted patchwell folder the one that a fallback to TMPDIR would meet.
    environment.Set("TMPDIR", shared.path());
    environment.Set("XDG_CACHE_HOME", cache.path());
    SingleInstance first(program.path());
    // Both planted folders lie below shared, so this one prefix rules out the two of them.
    EXPECT_FALSE(first.LockPath().startsWith(shared.path())) << first.LockPath().toStdString();
    EXPECT_FALSE(first.ServerName().startsWith(shared.path()));
    ASSERT_TRUE(first.TryBecomePrimary());

    // A second copy of this user still finds the real first one, and only it.
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    SingleInstance second(program.path());
    EXPECT_FALSE(second.TryBecomePrimary());
    std::atomic<bool> notified = false;
    std::jthread client([&] { notified = second.NotifyPrimary(); });
    QElapsedTimer timer;
    timer.start();
    while (activations == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    client.join();
    EXPECT_TRUE(notified);
    EXPECT_EQ(activations, 1);
    // One more round delivers any connection still waiting at the planted sockets before the count
    // is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(fakeConnections, 0);
#endif
}

} // namespace
