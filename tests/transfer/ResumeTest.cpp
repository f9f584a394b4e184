#include "RecordingObserver.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "platform/PauseGate.h"
#include "transfer/DownloadFile.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <QTemporaryDir>
#include <cstdio>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WaitFor;

namespace {

const QString kChild = QStringLiteral(PATCHWELL_BINARY_DIR "/tests/transfer/download_child");

class ResumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        TestServer::Instance().Server().SetMisbehaviour({});
    }
    // Runs after a failed assertion too, so a misbehaviour set by one test cannot reach the next
    // through the shared server.
    void TearDown() override { TestServer::Instance().Server().SetMisbehaviour({}); }

    QString Local(const QString& name) const { return m_folder.path() + u'/' + name; }
    QString Partial(const QString& name) const { return Local(PartFile::PartialName(name)); }

    // Starts a download held at the pause gate, stops it once some bytes arrived, and
    // returns how many bytes the partial file kept.
    std::int64_t StopHalfway(const QString& url, const QString& name, std::int64_t size)
    {
        // The gate, the stop source and the observer are declared before the future. Locals are
        // destroyed in reverse order and the future of std::async waits for its thread, so what
        // the lambda refers to outlives it.
        PauseGate gate;
        gate.Pause();
        std::stop_source stop;
        test::RecordingObserver observer;
        // std::launch::async forces a thread of its own. A deferred call would start only at
        // get(), and the wait for progress below would run out.
        auto download = std::async(std::launch::async, [&] {
            DownloadContext context(observer, TestServer::Instance().Options());
            context.pauseGate = &gate;
            context.stop = stop.get_token();
            return DownloadFile(context, url, Local(name), size).result;
        });
        // EXPECT because an ASSERT cannot be used in a function that returns a value, and because
        // the stop and get() must follow even when no bytes came.
        EXPECT_TRUE(WaitFor([&] { return observer.Position() > 1; }));
        // The gate stays paused, so the stop has to wake a transfer waiting there; otherwise get()
        // would block for good.
        stop.request_stop();
        EXPECT_EQ(download.get(), DownloadResult::Stopped);
        // QFileInfo gives size 0 for a file that does not exist, so callers read 0 as nothing
        // kept.
        return QFileInfo(Partial(name)).size();
    }

    DownloadOutcome Download(const QString& url, const QString& name, std::int64_t size)
    {
        test::RecordingObserver observer;
        DownloadContext context(observer, TestServer::Instance().Options());
        return DownloadFile(context, url, Local(name), size);
    }

    QTemporaryDir m_folder;
};

} // namespace

TEST_F(ResumeTest, TheNextAttemptContinuesWhereTheLastStopped)
{
    auto& server = TestServer::Instance();
    const std::string path = "/packages/resume/continued.msu";
    const QString url = server.Url(path + "?size=3000000");
    const std::int64_t kept = StopHalfway(url, u"c.msu"_s, 3000000);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, 3000000);
    EXPECT_FALSE(QFileInfo::exists(Local(u"c.msu"_s)));

    // The counter already holds the first attempt's bytes, so the second is measured as a
    // difference: with 1000000 bytes kept, exactly 2000000 more must be sent.
    const std::int64_t sentBefore = server.Server().BytesSent(path);
    EXPECT_EQ(Download(url, u"c.msu"_s, 3000000).result, DownloadResult::Downloaded);
    EXPECT_EQ(ReadBytes(Local(u"c.msu"_s)), TestServer::PackageBytes(path, 3000000));
    EXPECT_EQ(server.Server().RangesServed(path), 1);
    // Only the rest came the second time.
    EXPECT_EQ(server.Server().BytesSent(path) - sentBefore, 3000000 - kept);
    // Hidden files are listed as well, so a leftover partial file would show up beside the
    // package.
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"c.msu"_s});
}

TEST_F(ResumeTest, AChangedOrUnrangedBodyIsFetchedWhole)
{
    auto& server = TestServer::Instance();
    struct Case
    {
        const char* name;
        const char* then;   // the server's behaviour for the second attempt
        const char* bodyOf; // whose bytes the package must hold in the end
    };
    const Case cases[] = {
        {"changed", "version=2", "#2"},
        {"unranged", "ranges=ignore", ""},
        {"no-validators", "validators=none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/packages/resume/") + c.name + ".msu";
        const QString url = server.Url(path + "?size=2500000");
        const QString name = QString::fromLatin1(c.name);
        ASSERT_GT(StopHalfway(url, name, 2500000), 0);
        // Set between the attempts: the first one gets ordinary answers and keeps its bytes, and
        // the second meets the changed server.
        server.Server().SetMisbehaviour({{path, c.then}});
        EXPECT_EQ(Download(url, name, 2500000).result, DownloadResult::Downloaded);
        // In the changed case the expected bytes are those of the path with #2 appended, so a mix
        // of the old start and the new rest would fail here.
        EXPECT_EQ(ReadBytes(Local(name)), TestServer::PackageBytes(path + c.bodyOf, 2500000));
        EXPECT_EQ(server.Server().RangesServed(path), 0);
        EXPECT_FALSE(QFileInfo::exists(Partial(name)));
    }
}

TEST_F(ResumeTest, WithoutValidatorsAStoppedTransferLeavesNothing)
{
    const std::string path = "/packages/resume/anonymous.msu";
    const QString url = TestServer::Instance().Url(path + "?size=2000000&validators=none");
    StopHalfway(url, u"a.msu"_s, 2000000);
    EXPECT_TRUE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

#ifndef _WIN32
namespace {

pid_t StartChild(const QString& url, const QString& target, std::int64_t size)
{
    // The byte arrays are built before fork(). The child of a process with several threads may
    // call only async-signal-safe functions until exec, and an allocation there could wait on a
    // lock whose owner was not copied.
    const QByteArray program = kChild.toLocal8Bit();
    const QByteArray urlBytes = url.toLocal8Bit();
    const QByteArray targetBytes = target.toLocal8Bit();
    const QByteArray caBytes = TestServer::Instance().CaFile().toLocal8Bit();
    const QByteArray sizeBytes = QByteArray::number(static_cast<qint64>(size));
    const pid_t child = ::fork();
    // execl returns only on failure. _exit then ends the copy without running the test program's
    // exit handlers, with the code a shell uses for a command it cannot find.
    if (child == 0) {
        ::execl(program.constData(), program.constData(), urlBytes.constData(),
                targetBytes.constData(), caBytes.constData(), sizeBytes.constData(), nullptr);
        ::_exit(127);
    }
    return child;
}

// Folds both ways of ending into one number as a shell does: an exit gives its code, death by a
// signal gives 128 plus the signal, so SIGKILL (9) comes back as 137.
int Reap(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int DrillRounds()
{
    // Unset or empty means 3 rounds. Text that is not a number becomes 0 through toInt(), and then
    // the drill runs no round at all.
    const QByteArray rounds = qgetenv("PATCHWELL_DRILL_ROUNDS");
    return rounds.isEmpty() ? 3 : rounds.toInt();
}

} // namespace

TEST_F(ResumeTest, KilledTransfersResumeAndNeverLeaveAWrongPackage)
{
    auto& server = TestServer::Instance().Server();
    constexpr std::int64_t kSize = 4 * 1024 * 1024;
    constexpr int kKillsPerRound = 4;
    const int rounds = DrillRounds();
    int kills = 0;
    int completedBeforeKill = 0;
    int falseCompletes = 0;
    int restartsWithPartial = 0;
    int rangesServed = 0;
    int finishedWhole = 0;
    std::int64_t bytesSent = 0;
    std::int64_t lostToKills = 0;

    // The kill timing is random, and its seed is printed, so that a failing order of
    // kills can be run again (PATCHWELL_KILL_SEED=N).
    const quint32 seed =
        qEnvironmentVariableIsSet("PATCHWELL_KILL_SEED")
            ? static_cast<quint32>(qEnvironmentVariableIntValue("PATCHWELL_KILL_SEED"))
            : QRandomGenerator::system()->generate();
    std::printf("kill timing seed: %u (PATCHWELL_KILL_SEED)\n", seed);
    QRandomGenerator killTiming(seed);
    for (int round = 0; round < rounds; ++round) {
        const std::string path = "/packages/kill/round-" + std::to_string(round) + ".msu";
        // Slow enough that a kill lands at a random point of the body.
        const QString url = TestServer::Instance().Url(path + "?size=" + std::to_string(kSize) +
                                                       "&throttle=8000000");
        const QString target = Local(u"round-%1.msu"_s.arg(round));
        const QByteArray body = TestServer::PackageBytes(path, kSize);
        const auto checkTarget = [&] {
            if (QFileInfo::exists(target) && ReadBytes(target) != body)
                ++falseCompletes;
        };
        // A run that found bytes and reached the server must have continued them.
        const auto run = [&](bool killIt) {
            const bool hadBytes = QFileInfo(Partial(QFileInfo(target).fileName())).size() > 0;
            const int requests = server.RequestCount(path);
            const int ranges = server.RangesServed(path);
            const pid_t child = StartChild(url, target, kSize);
            if (killIt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(killTiming.bounded(20, 450)));
                ::kill(child, SIGKILL);
            }
            const int status = Reap(child);
            if (hadBytes && server.RequestCount(path) > requests) {
                ++restartsWithPartial;
                rangesServed += server.RangesServed(path) - ranges;
            }
            return status;
        };
        for (int kill = 0; kill < kKillsPerRound; ++kill) {
            const int status = run(true);
            if (status == 0)
                ++completedBeforeKill;
            else
                ++kills;
            checkTarget();
            if (QFileInfo::exists(target))
                break;
        }
        EXPECT_EQ(run(false), 0);
        checkTarget();
        finishedWhole += ReadBytes(target) == body;
        bytesSent += server.BytesSent(path);
        lostToKills += server.BytesSent(path) - kSize;
        EXPECT_FALSE(QFileInfo::exists(Partial(QFileInfo(target).fileName())));
        QFile::remove(target);
    }

    EXPECT_EQ(falseCompletes, 0);
    EXPECT_EQ(finishedWhole, rounds);
    // Restarts that found bytes asked for the rest. (The counts are not compared one to
    // one: the server may handle a killed child's last request after the next child
    // started. How much a restart asks for is checked exactly in-process above.)
    if (restartsWithPartial > 0) {
        EXPECT_GT(rangesServed, 0);
    }
    std::cout << "kill drill: rounds " << rounds << ", kills " << kills
              << ", completed before the kill " << completedBeforeKill << ", restarts resumed "
              << rangesServed << " of " << restartsWithPartial << ", false completes "
              << falseCompletes << ", whole at the end " << finishedWhole << "/" << rounds
              << ", bytes sent " << bytesSent << " for " << std::int64_t(rounds) * kSize << " ("
              << (rounds ? 100.0 * double(lostToKills) / double(rounds * kSize) : 0.0) << "% extra)"
              << std::endl;
}

TEST_F(ResumeTest, SigtermStopsCleanlyAndTheNextRunFinishes)
{
    auto& server = TestServer::Instance().Server();
    const std::string path = "/packages/kill/terminated.msu";
    constexpr std::int64_t kSize = 3000000;
    const QString url = TestServer::Instance().Url(path + "?size=3000000&throttle=1000000");
    const QString target = Local(u"t.msu"_s);
    test::WriteBytes(target, "an earlier copy");
    const QString partial = Partial(u"t.msu"_s);
    for (const int signal : {SIGTERM, SIGINT}) {
        // Signalled once it has written bytes of its own, long after it set up.
        const std::int64_t before = QFileInfo(partial).size();
        const pid_t child = StartChild(url, target, kSize);
        EXPECT_TRUE(WaitFor([&] { return QFileInfo(partial).size() > before; }));
        ::kill(child, signal);
        EXPECT_EQ(Reap(child), 3) << signal;
        EXPECT_EQ(ReadBytes(target), QByteArray("an earlier copy"));
        EXPECT_GT(QFileInfo(partial).size(), 0);
    }
    EXPECT_EQ(Reap(StartChild(url, target, kSize)), 0);
    EXPECT_EQ(ReadBytes(target), TestServer::PackageBytes(path, kSize));
    EXPECT_EQ(server.RangesServed(path), 2);
}

#else

// The same cases, so that the Windows run names them: the drill's child is forked, killed
// and reaped with POSIX calls.
TEST_F(ResumeTest, KilledTransfersResumeAndNeverLeaveAWrongPackage)
{
    GTEST_SKIP() << "the kill drill forks its child and kills it with SIGKILL (POSIX only)";
}

TEST_F(ResumeTest, SigtermStopsCleanlyAndTheNextRunFinishes)
{
    GTEST_SKIP() << "SIGTERM has no Windows counterpart that a test can send";
}

#endif
