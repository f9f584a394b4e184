#include "LoopbackPort.h"
#include "RecordingObserver.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "platform/PauseGate.h"
#include "transfer/DownloadFile.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// 1048576 bytes, the unit of the progress texts too: 3 * kMegabyte is 3145728 bytes and shows as
// 3.00 MB.
constexpr std::int64_t kMegabyte = 1048576;

// googletest builds a new fixture for each test, so folder and observer start empty. Within one
// test the observer gathers the records of several Download calls, which is why some checks look
// at the first text and others at the last.
class DownloadFileTest : public ::testing::Test
{
protected:
    // The server outlives the single test, so misbehaviour set by an earlier one has to be cleared
    // here.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths in
        // a folder that was not created.
        ASSERT_TRUE(m_folder.isValid());
        TestServer::Instance().Server().SetMisbehaviour({});
    }

    // Only joins the names and touches no file, so it can also name a target in a folder that does
    // not exist.
    QString Local(const QString& name) const { return m_folder.path() + u'/' + name; }

    // The size in the query of the path is what the server sends; expectedSize is what the caller
    // claims. They are separate so that a test can make them disagree. The context lives for this
    // call only, but gate and observer are used by pointer or reference and must outlast a call
    // made on another thread.
    DownloadOutcome Download(const std::string& path, const QString& localName,
                             std::int64_t expectedSize, PauseGate* gate = nullptr,
                             std::stop_token stop = {})
    {
        DownloadContext context(m_observer, TestServer::Instance().Options());
        context.pauseGate = gate;
        context.stop = stop;
        return DownloadFile(context, TestServer::Instance().Url(path), Local(localName),
                            expectedSize);
    }

    // Replaces an existing file. The bytes are flushed when the QFile goes out of scope, so they
    // are on disk for the code that follows. It returns void because ASSERT_TRUE needs that; a
    // failed open ends this helper and not the calling test.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that cannot be opened reads as empty, so an absent file and an empty one look alike
    // here; Entries() tells them apart.
    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Only the given names: no temporary or partial file is left behind.
    QStringList Entries() const
    {
        // Hidden files are listed as well, so a leftover with a leading dot shows up. The result
        // is sorted by name, so an expected list of several names has to be sorted before the
        // comparison.
        return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir m_folder;
    test::RecordingObserver m_observer;
};

} // namespace

TEST(DownloadAddress, AddsHttpsOnlyToWindowsUrlsWithoutAScheme)
{
    struct Case
    {
        QString url;
        PackageSource source;
        QString expected;
    };
    const Case cases[] = {
        {u"host/kb1.msu"_s, PackageSource::Windows, u"https://host/kb1.msu"_s},
        {u"host/kb1.msu"_s, PackageSource::ThirdParty, u"host/kb1.msu"_s},
        {u"HTTPS://host/kb1.msu"_s, PackageSource::Windows, u"HTTPS://host/kb1.msu"_s},
        {u"http://host/kb1.msu"_s, PackageSource::Windows, u"http://host/kb1.msu"_s},
        {u"HtTp://host/kb1.msu"_s, PackageSource::Windows, u"HtTp://host/kb1.msu"_s},
        // The scheme test looks at the start only.
        {u"mirror/get?from=https://host/kb1.msu"_s, PackageSource::Windows,
         u"https://mirror/get?from=https://host/kb1.msu"_s},
        {u"mirror/get?from=http://host/kb1.msu"_s, PackageSource::Windows,
         u"https://mirror/get?from=http://host/kb1.msu"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadAddress(c.url, c.source), c.expected) << c.url.toStdString();
}

TEST_F(DownloadFileTest, TransfersTheBodyAndReportsProgress)
{
    const std::string path = "/packages/dl/three-megabytes.msu";
    // Query size and expected size agree at 3145728, so this is the undisturbed case.
    const auto result = Download(path + "?size=3145728", u"kb.msu"_s, 3 * kMegabyte);
    EXPECT_EQ(result, DownloadResult::Downloaded);
    EXPECT_EQ(ReadFile(Local(u"kb.msu"_s)), TestServer::PackageBytes(path, 3 * kMegabyte));
    EXPECT_EQ(Entries(), QStringList{u"kb.msu"_s});

    const QStringList texts = m_observer.ProgressTexts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.front(), u"[ 0 / 3.00 MB ]"_s);
    EXPECT_EQ(texts.back(), u"[3.00 / 3.00 MB]"_s);
    EXPECT_EQ(m_observer.Range(), 3 * kMegabyte);
    // The positions run 1, then upwards to 3145728, then 0 when the strip is reset. The last
    // transfer value is therefore the one before the end, and the sort check leaves out the
    // closing 0.
    const auto positions = m_observer.Positions();
    EXPECT_EQ(positions.front(), 1);
    EXPECT_EQ(positions[positions.size() - 2], 3 * kMegabyte);
    EXPECT_EQ(positions.back(), 0);
    // Forward only, up to the whole body; how often is bench_download's to measure.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end() - 1));
    EXPECT_EQ(m_observer.StripFailed(), false);
    EXPECT_FALSE(m_observer.StripVisible());
    EXPECT_TRUE(m_observer.Messages().isEmpty());
}

TEST_F(DownloadFileTest, SkipsACompleteFileWithoutARequest)
{
    const QByteArray old(500, 'x');
    WriteFile(Local(u"WIN10_1234.BIN"_s), old);
    EXPECT_EQ(Download("/packages/dl/skip.bin?size=900", u"WIN10_1234.BIN"_s, 500),
              DownloadResult::AlreadyPresent);
    EXPECT_EQ(ReadFile(Local(u"WIN10_1234.BIN"_s)), old);
    EXPECT_EQ(TestServer::Instance().Server().RequestCount("/packages/dl/skip.bin"), 0);
    EXPECT_EQ(m_observer.ProgressTexts().front(), u"[ 0 / 0.00 MB ]"_s);
    EXPECT_FALSE(m_observer.StripVisible());

    // Sizes beyond 32 bits compare whole (a sparse file stands in for the package).
    constexpr std::int64_t kHuge = 5000000000;
    {
        QFile huge(Local(u"huge.msu"_s));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(kHuge));
    }
    EXPECT_EQ(Download("/packages/dl/huge.msu", u"huge.msu"_s, kHuge),
              DownloadResult::AlreadyPresent);
    EXPECT_EQ(m_observer.ProgressTexts().back(), u"[ 0 / 4768.37 MB ]"_s);
    EXPECT_EQ(m_observer.Range(), kHuge);
    // Equal low 32 bits are not equal sizes: the package is asked for, and a length that
    // disagrees with the known size fails, naming both.
    const DownloadOutcome other =
        Download("/packages/dl/huge.msu?size=1000", u"huge.msu"_s, kHuge - (1LL << 32));
    EXPECT_EQ(other.result, DownloadResult::Failed);
    EXPECT_EQ(other.reason, u"the server's length, 1000 bytes, disagrees with the package's "
                            u"size, 705032704 bytes"_s);
    EXPECT_EQ(TestServer::Instance().Server().RequestCount("/packages/dl/huge.msu"), 1);
    EXPECT_EQ(QFile(Local(u"huge.msu"_s)).size(), kHuge);
    QFile::remove(Local(u"huge.msu"_s));

    // An expected size of 0 never counts as complete, an empty file neither.
    WriteFile(Local(u"empty.bin"_s), {});
    EXPECT_EQ(Download("/packages/dl/zero.bin?size=64", u"empty.bin"_s, 0),
              DownloadResult::Downloaded);
    EXPECT_EQ(ReadFile(Local(u"empty.bin"_s)).size(), 64);
}

TEST_F(DownloadFileTest, FailuresKeepTheOldFileAndNameTheirReason)
{
    auto& server = TestServer::Instance();
    // Connections to this port are refused, which gives the last case its failure without a
    // server.
    const LoopbackPort refused(false);
    const std::string path = "/packages/dl/fault.msu";
    // The same package over plain http. It is percent-encoded below so that its own query stays
    // part of the redirect target.
    const QString plainUrl =
        u"http://%1%2?size=60000"_s.arg(server.Authority(), QString::fromStdString(path));
    // reasonHas is a part of the reason text, not the whole of it.
    struct Case
    {
        QString url;
        std::int64_t expectedSize;
        FailureKind failure;
        const char* reasonHas;
        bool keepsPartial; // a lost connection leaves what arrived for the next attempt
    };
    const auto url = [&](const char* query) { return server.Url(path + "?size=60000&" + query); };
    // The dropped transfer breaks off after 30000 of 60000 bytes, and the reason has to name that
    // number. An empty body fails even when the expected size is 0, so 0 does not mean that
    // nothing is wanted.
    const Case cases[] = {
        {url("fault=drop"), 60000, FailureKind::ShortBody, "30000", true},
        {url("fault=404"), 60000, FailureKind::HttpStatus, "404", false},
        {url("fault=500"), 60000, FailureKind::HttpStatus, "500", false},
        {url("fault=no-length&drop-at=30000"), 60000, FailureKind::ShortBody, "short", true},
        {url("latency=4000"), 60000, FailureKind::TimedOut, "timed out", false},
        {url("fault=204"), 60000, FailureKind::NoContent, "204", false},
        {url("fault=205"), 60000, FailureKind::NoContent, "205", false},
        // Complete as far as the server says, but the size list knows better.
        {url("fault=no-length"), 80000, FailureKind::ShortBody, "60000 bytes of 80000", true},
        {server.Url(path + "?size=0"), 60000, FailureKind::EmptyBody, "empty", false},
        {server.Url(path + "?size=0"), 0, FailureKind::EmptyBody, "empty", false},
        {server.Url("/redirect?to=" + QUrl::toPercentEncoding(plainUrl).toStdString()), 60000,
         FailureKind::Downgrade, "HTTPS", false},
        {u"https://127.0.0.1:%1/packages/dl/fault.msu"_s.arg(refused.Port()), 60000,
         FailureKind::Refused, "refused", false},
    };
    // 29 bytes, a size that no case expects, so the old file is not taken for a complete download
    // and each case reaches the network.
    const QByteArray old = "the package of an earlier run";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // A new observer for each case, as exactly one message and one error icon are expected;
        // the fixture's would add them up.
        test::RecordingObserver observer;
        WriteFile(Local(u"kb.msu"_s), old);
        DownloadContext context(observer, TestServer::Instance().Options());
        // Far below the 4000 ms latency of the timeout case, so that case fails before the server
        // answers.
        context.options.stallTimeout = std::chrono::milliseconds(500);
        const DownloadOutcome outcome =
            DownloadFile(context, c.url, Local(u"kb.msu"_s), c.expectedSize);
        EXPECT_EQ(outcome.result, DownloadResult::Failed);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_TRUE(outcome.reason.contains(QLatin1StringView(c.reasonHas)))
            << outcome.reason.toStdString();
        EXPECT_EQ(observer.Messages(), QStringList{u"Downloading Failed"_s});
        EXPECT_EQ(observer.ErrorIcons(), 1);
        EXPECT_EQ(observer.StripFailed(), true);
        EXPECT_EQ(observer.Position(), 0);
        EXPECT_FALSE(observer.StripVisible());
        EXPECT_EQ(ReadFile(Local(u"kb.msu"_s)), old);
        // Nothing but the old file under its name, and the partial file only where the
        // transfer may be continued.
        QStringList expected{u"kb.msu"_s};
        if (c.keepsPartial)
            expected << PartFile::PartialName(u"kb.msu"_s) << PartFile::RecordName(u"kb.msu"_s);
        expected.sort();
        EXPECT_EQ(Entries(), expected);
        // All cases share one target name. A partial file left here could be continued by the next
        // case and change its result.
        for (const QString& name : Entries()) {
            if (name != u"kb.msu"_s)
                QFile::remove(Local(name));
        }
    }
}

TEST_F(DownloadFileTest, APeerThatCannotBeVerifiedFailsAsTls)
{
    test::RecordingObserver observer;
    DownloadContext context(observer); // the system's CAs do not know this run's
    const DownloadOutcome outcome =
        DownloadFile(context, TestServer::Instance().Url("/packages/dl/tls.msu?size=100"),
                     Local(u"t.msu"_s), 100);
    EXPECT_EQ(outcome.failure, FailureKind::Tls);
    // No old file was written, so an empty folder shows that a failed verification leaves no
    // partial file either.
    EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(DownloadFileTest, ATrickleFailsAsTooSlow)
{
    test::RecordingObserver observer;
    DownloadContext context(observer, TestServer::Instance().Options());
    // Bytes keep arriving, only too slowly, so the transfer must be ended by the speed limit and
    // not by the stall timeout. The short window brings that verdict long before the million bytes
    // are through.
    context.options.minSpeed = 100000;
    context.options.minSpeedWindow = std::chrono::milliseconds(300);
    WriteFile(Local(u"slow.msu"_s), "old");
    const DownloadOutcome outcome = DownloadFile(
        context, TestServer::Instance().Url("/packages/dl/slow.msu?size=1000000&throttle=2000"),
        Local(u"slow.msu"_s), 1000000);
    EXPECT_EQ(outcome.result, DownloadResult::Failed);
    EXPECT_EQ(outcome.failure, FailureKind::TooSlow) << outcome.reason.toStdString();
    EXPECT_EQ(ReadFile(Local(u"slow.msu"_s)), QByteArray("old"));
}

TEST_F(DownloadFileTest, RetriesContinueATransientFailure)
{
    auto& server = TestServer::Instance().Server();
    const std::string path = "/packages/dl/retried.msu";
    test::RecordingObserver observer;
    DownloadContext context(observer, TestServer::Instance().Options());
    // Allows up to three requests; the server drops only the first, so two must do.
    context.options.retries = 2;
    context.options.retryDelay = std::chrono::milliseconds(10);
    const DownloadOutcome outcome =
        DownloadFile(context, TestServer::Instance().Url(path + "?size=400000&fault=drop-once"),
                     Local(u"retried.msu"_s), 400000);
    EXPECT_EQ(outcome.result, DownloadResult::Downloaded) << outcome.reason.toStdString();
    EXPECT_EQ(server.RequestCount(path), 2);
    // One range served means that the second request asked for the rest instead of the whole body.
    // The byte comparison below then checks the seam between the two parts.
    EXPECT_EQ(server.RangesServed(path), 1);
    EXPECT_EQ(ReadFile(Local(u"retried.msu"_s)), TestServer::PackageBytes(path, 400000));
    EXPECT_TRUE(observer.Messages().isEmpty());

    // A missing package is not tried again.
    context.options.retries = 3;
    // The same context now allows three retries, so a single request shows that a 404 is treated
    // as final.
    const std::string missing = "/packages/dl/retried-404.msu";
    EXPECT_EQ(DownloadFile(context, TestServer::Instance().Url(missing + "?fault=404"),
                           Local(u"gone.msu"_s), 10)
                  .failure,
              FailureKind::HttpStatus);
    EXPECT_EQ(server.RequestCount(missing), 1);
}

TEST_F(DownloadFileTest, MissingOrUnusableFolderFailsWithTheMessage)
{
    const QString targets[] = {Local(u"missing/kb.msu"_s), Local(u"plain-file/kb.msu"_s)};
    // The second target uses this regular file as if it were a folder; the first has no folder at
    // all.
    WriteFile(Local(u"plain-file"_s), "not a folder");
    for (const QString& target : targets) {
        test::RecordingObserver observer;
        DownloadContext context(observer, TestServer::Instance().Options());
        EXPECT_EQ(DownloadFile(context, TestServer::Instance().Url("/packages/dl/nofolder.msu"),
                               target, 1000),
                  DownloadResult::Failed);
        EXPECT_EQ(observer.Messages(), QStringList{u"Downloading Failed"_s});
    }
}

TEST_F(DownloadFileTest, LongUrlsAndChunkedBodiesArriveWhole)
{
    // 317 characters before the query is added, enough to show up a fixed buffer of 256.
    const std::string longPath = "/packages/dl/" + std::string(300, 'k') + ".msu";
    EXPECT_EQ(Download(longPath + "?size=5000", u"long.msu"_s, 5000), DownloadResult::Downloaded);
    EXPECT_EQ(ReadFile(Local(u"long.msu"_s)), TestServer::PackageBytes(longPath, 5000));

    // Neither the server nor the caller gives a size here, so only the proper end of the body says
    // that it is complete.
    EXPECT_EQ(Download("/packages/dl/chunked.msu?size=70000&fault=no-length", u"chunked.msu"_s, 0),
              DownloadResult::Downloaded);
    EXPECT_EQ(ReadFile(Local(u"chunked.msu"_s)),
              TestServer::PackageBytes("/packages/dl/chunked.msu", 70000));
}

TEST_F(DownloadFileTest, AFailedWriteLeavesTheStripInItsErrorState)
{
    // A file-size limit makes the disk "full": in a small body, held until the transfer
    // returns, in a larger one written as it arrives, and in a large one written beside
    // the receiving thread.
    if (!test::FileSizeLimit::kSupported)
        GTEST_SKIP() << test::kNoFileSizeLimit;
    struct Case
    {
        std::int64_t size;
        std::int64_t limit;
    };
    for (const Case c : {Case{kMegabyte, 256 * 1024}, Case{2 * kMegabyte, 1536 * 1024},
                         Case{10 * kMegabyte, 6 * kMegabyte}}) {
        SCOPED_TRACE(c.size);
        const std::string path = "/packages/dl/full" + std::to_string(c.size) + ".msu";
        const QString name = QString::fromStdString(path.substr(path.rfind('/') + 1));
        std::optional<DownloadOutcome> outcome;
        {
            const test::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.Set());
            outcome = Download(path + "?size=" + std::to_string(c.size), name, c.size);
        }
        const DownloadOutcome& result = *outcome;

        EXPECT_EQ(result, DownloadResult::Failed);
        EXPECT_EQ(result.failure, FailureKind::DiskFull);
        EXPECT_EQ(result.reason, u"disk full"_s);
        EXPECT_TRUE(m_observer.Messages().isEmpty());
        EXPECT_EQ(m_observer.StripFailed(), true);
        EXPECT_TRUE(m_observer.StripVisible());
        EXPECT_TRUE(Entries().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(Local(name)));
    }
}

namespace {

// Waits until the gate holds a transfer that has shown its first blocks.
bool WaitForHeldTransfer(const test::RecordingObserver& observer, const PauseGate& gate)
{
    // The position starts at 1, so only a greater value proves that body bytes arrived. The gate's
    // count then proves that the transfer is waiting and not merely between two blocks.
    return test::WaitFor([&] { return observer.Position() > 1 && gate.Holding() == 1; });
}

} // namespace

TEST_F(DownloadFileTest, PauseHoldsTheTransferUntilResume)
{
    PauseGate gate;
    // Paused before the transfer starts, so it is caught early however fast the server is.
    gate.Pause();
    const std::string path = "/packages/dl/paused.msu";
    // The lambda uses gate and path by reference. The future is declared after them and so
    // destroyed first, and its destructor waits for the thread.
    auto download = std::async(std::launch::async, [&] {
        return Download(path + "?size=2000000", u"paused.msu"_s, 2000000, &gate);
    });
    ASSERT_TRUE(WaitForHeldTransfer(m_observer, gate));
    EXPECT_LT(m_observer.Position(), 2000000);

    gate.Resume();
    // get() waits for the transfer to end, so the file can be read without a race.
    EXPECT_EQ(download.get(), DownloadResult::Downloaded);
    EXPECT_EQ(ReadFile(Local(u"paused.msu"_s)), TestServer::PackageBytes(path, 2000000));
}

TEST_F(DownloadFileTest, StopWhilePausedEndsAtOnceAndKeepsTheOldFile)
{
    PauseGate gate;
    gate.Pause();
    std::stop_source stop;
    WriteFile(Local(u"held.msu"_s), "old");
    auto download = std::async(std::launch::async, [&] {
        return Download("/packages/dl/held.msu?size=2000000", u"held.msu"_s, 2000000, &gate,
                        stop.get_token());
    });
    ASSERT_TRUE(WaitForHeldTransfer(m_observer, gate));
    // The gate is not resumed, so get() returns only if the stop request itself wakes the held
    // transfer.
    stop.request_stop();
    EXPECT_EQ(download.get(), DownloadResult::Stopped);
    EXPECT_TRUE(m_observer.Messages().isEmpty());
    EXPECT_EQ(ReadFile(Local(u"held.msu"_s)), QByteArray("old"));
    // What arrived stays, under the partial file's name only, for the next attempt.
    QStringList expected{u"held.msu"_s, PartFile::PartialName(u"held.msu"_s),
                         PartFile::RecordName(u"held.msu"_s)};
    expected.sort();
    EXPECT_EQ(Entries(), expected);
}

TEST_F(DownloadFileTest, AConnectionLostDuringAPauseIsPickedUpWhereItStopped)
{
    PauseGate gate;
    gate.Pause();
    const std::string path = "/packages/dl/resumed.msu";
    auto download = std::async(std::launch::async, [&] {
        return Download(path + "?size=1500000&fault=drop-once", u"resumed.msu"_s, 1500000, &gate);
    });
    ASSERT_TRUE(WaitForHeldTransfer(m_observer, gate));
    gate.Resume();
    EXPECT_EQ(download.get(), DownloadResult::Downloaded);
    // The dropped request and the one that continues it. The whole content and the absence of
    // messages show that the loss stays hidden from the user.
    EXPECT_EQ(TestServer::Instance().Server().RequestCount(path), 2);
    EXPECT_EQ(ReadFile(Local(u"resumed.msu"_s)), TestServer::PackageBytes(path, 1500000));
    EXPECT_TRUE(m_observer.Messages().isEmpty());
}
