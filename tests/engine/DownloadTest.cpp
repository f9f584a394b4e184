#include "CatalogueFixture.h"
#include "RecordingObserver.h"
#include "TestServer.h"
#include "engine/PatchEngine.h"
#include "engine/RunPlan.h"
#include "platform/PauseGate.h"
#include "transfer/DownloadWalk.h"
#include "transfer/PartFile.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr std::int64_t kPackageSize = 3000;

using test::WaitFor;

QStringList Row(const QString& osBit, const QString& osVersion, const QString& kbArticle,
                const QString& url, std::int64_t size = kPackageSize)
{
    return {u"1"_s,
            osBit,
            osVersion,
            kbArticle,
            {},
            u"Low"_s,
            u"2 KB"_s,
            u"MS"_s,
            u"Text"_s,
            url,
            QString::number(size)};
}

class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Small packages, and a few paths that fail in the ways a package server can.
        Server().SetMisbehaviour({{"/packages/bad/404/", "fault=404"},
                                  {"/packages/bad/500/", "fault=500"},
                                  {"/packages/bad/drop/", "fault=drop"},
                                  {"/packages/bad/short/", "drop-at=1000"},
                                  {"/packages/", "size=3000"},
                                  // Long enough to be caught in flight.
                                  {"/packages/slow/", "size=400000&throttle=200000"}});
        m_folder.settings.caFile = TestServer::Instance().CaFile();
        m_folder.settings.server = TestServer::Instance().Authority();
    }

    static ConsoleServer& Server() { return TestServer::Instance().Server(); }
    static QString Url(const std::string& path) { return TestServer::Instance().Url(path); }
    QString Tree() const { return m_folder.settings.programFolder + u"/RvWinUPD"_s; }
    // The package files of the tree, without the manifest's own files at its top.
    QStringList PackagesInTree() const
    {
        QStringList packages;
        for (const QString& file : test::FilesUnder(Tree())) {
            if (file.contains(u'/'))
                packages.append(file);
        }
        return packages;
    }

    // The list the run works from: serials 1, 2, 3... in this order.
    void AddRows(std::vector<QStringList> rows)
    {
        for (QStringList& row : rows) {
            row[0] = QString::number(static_cast<int>(m_rows.size()) + 1);
            m_rows.push_back(row);
        }
    }
    void CheckRows(std::initializer_list<int> rows) { m_checked.insert(rows); }
    void CheckAllRows()
    {
        for (int row = 0; row < static_cast<int>(m_rows.size()); ++row)
            m_checked.insert(row);
    }

    // A run over the checked rows, top to bottom, as the window starts one; the checks
    // are gone afterwards, as the window clears them.
    WalkSummary Walk(PackageSource source, PauseGate* gate = nullptr, int parallel = 1,
                     std::stop_token stop = {})
    {
        // The observer is shown the list, as the window would be, to mark its rows.
        const NumberedRows listed = NumberedRows::FromLists(m_rows, source);
        m_observer.Show(listed);
        std::vector<PackageRecord> packages;
        for (int row : m_checked) {
            PackageRecord record = listed.Record(row);
            if (const auto filed = m_sourceOf.find(row); filed != m_sourceOf.end())
                record.source = filed->second;
            packages.push_back(std::move(record));
        }
        m_checked.clear();
        DownloadContext context(m_observer, TestServer::Instance().Options());
        context.pauseGate = gate;
        context.stop = stop;
        // On a download thread of its own, as the engine runs it.
        WalkSummary summary;
        std::thread([&] {
            summary = DownloadPackages(context, PackageTree(m_folder.settings.programFolder),
                                       packages, parallel);
        }).join();
        return summary;
    }

    // The mark of each row, in list order.
    std::vector<RowMark> Marks() const
    {
        std::vector<RowMark> marks;
        for (const QStringList& row : m_rows)
            marks.push_back(m_observer.Mark(row[0].toInt()));
        return marks;
    }

    test::CatalogueFolder m_folder;
    test::RecordingObserver m_observer;
    std::vector<QStringList> m_rows;
    std::set<int> m_checked;
    // Rows read from somewhere else than the catalogue the walk is given.
    std::map<int, PackageSource> m_sourceOf;
};

TEST_F(DownloadTest, CheckedRowsLandInTheirFoldersWithTheirMarks)
{
    const QString shared = Url("/packages/w/shared.msu");
    AddRows({
        Row(u"X64"_s, u"WIN10_22H2"_s, u"KB1"_s, shared),
        Row(u"X86"_s, u"WIN10_22H2"_s, u"KB1"_s, shared),
        Row(u"X64"_s, u"2019"_s, u"KB2"_s, Url("/packages/w/kb2.msu")),
        Row(u"X64"_s, u"LTSC_1809"_s, u"KB3"_s, Url("/packages/w/kb3.msu")),
        Row(u"X64"_s, u"WIN11_22H2"_s, u"KB4"_s, Url("/packages/w/kb4.msu?x=1")),
        Row(u"X64"_s, u"2022_21H2"_s, u"KB5"_s, Url("/packages/w/unchecked.msu")),
    });
    CheckRows({0, 1, 2, 3, 4});
    m_sourceOf[3] = PackageSource::OsVersions;
    const WalkSummary summary = Walk(PackageSource::Windows);

    EXPECT_EQ(summary.downloaded, 5);
    EXPECT_EQ(summary.failed, 0);
    std::int64_t arrived = 0;
    for (const QString& file : PackagesInTree())
        arrived += QFileInfo(Tree() + u'/' + file).size();
    EXPECT_EQ(summary.bytes, arrived);
    EXPECT_EQ(PackagesInTree(),
              (QStringList{u"KB1/WIN1022H2/shared.msu"_s, u"KB1/WIN10X6422H2/shared.msu"_s,
                           u"KB2/2019X64/kb2.msu"_s, u"KB3/LTSC_1809/kb3.msu"_s,
                           u"KB4/WIN11X6422H2/kb4.msu"_s}));
    EXPECT_EQ(test::ReadBytes(Tree() + u"/KB2/2019X64/kb2.msu"_s),
              TestServer::PackageBytes("/packages/w/kb2.msu", kPackageSize));
    EXPECT_EQ(Marks(),
              (std::vector<RowMark>{RowMark::Downloaded, RowMark::Downloaded, RowMark::Downloaded,
                                    RowMark::Downloaded, RowMark::Downloaded, RowMark::None}));
    EXPECT_EQ(m_observer.Events().front(), u"DownloadStarted"_s);
    EXPECT_EQ(m_observer.Events().back(), u"DownloadEnded"_s);
    EXPECT_EQ(m_observer.EventsStartingWith(u"PackageEnded"_s),
              (QStringList{u"PackageEnded 1 Downloaded"_s, u"PackageEnded 2 Downloaded"_s,
                           u"PackageEnded 3 Downloaded"_s, u"PackageEnded 4 Downloaded"_s,
                           u"PackageEnded 5 Downloaded"_s}));
    EXPECT_EQ(m_observer.Status(), u"Downloading KB4 WIN11_22H2 X64 package..."_s);
    EXPECT_TRUE(m_observer.Messages().isEmpty());
    EXPECT_EQ(Server().RequestCount("/packages/w/unchecked.msu"), 0);
}

TEST_F(DownloadTest, CompleteFilesAreNotFetchedAgain)
{
    const std::string path = "/packages/again/kb7.msu";
    AddRows({Row(u"X64"_s, u"WIN10_21H2"_s, u"KB7"_s, Url(path)),
             Row(u"X64"_s, u"WIN10_21H2"_s, u"KB7"_s, Url(path))});
    CheckRows({0, 1});
    const int before = Server().RequestCount(path);
    EXPECT_EQ(Walk(PackageSource::Windows).downloaded, 2);
    // The same package checked twice: the second row finds the first one's file.
    EXPECT_EQ(Server().RequestCount(path), before + 1);

    CheckRows({0});
    EXPECT_EQ(Walk(PackageSource::Windows).downloaded, 1);
    EXPECT_EQ(Server().RequestCount(path), before + 1);
    EXPECT_EQ(PackagesInTree(), QStringList{u"KB7/WIN10X6421H2/kb7.msu"_s});
}

TEST_F(DownloadTest, UnsafeNamesAndFailingServersFailTheirRowOnly)
{
    AddRows({
        Row(u"X64"_s, u"2019"_s, u".."_s, Url("/packages/u/a.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB/../../x"_s, Url("/packages/u/b.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB\\x"_s, Url("/packages/u/c.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/u/..")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/u/")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, u"no-slash.msu"_s),
        Row(u"X64"_s, QString(300, u'v'), u"KB8"_s, Url("/packages/u/long.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/bad/404/d.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/bad/500/e.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/bad/drop/f.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/bad/short/g.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, u"https://127.0.0.1:9/h.msu"_s),
        // Named as the pipeline's own temporary files.
        Row(u"X64"_s, u"2019"_s, u"KB8"_s,
            Url("/packages/u/" + PartFile::PartialName(u"x.msu"_s).toStdString())),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/u/.pwSHA256SUMS.new")),
        Row(u"X64"_s, u"2019"_s, u"KB8"_s, Url("/packages/u/good.msu")),
    });
    CheckAllRows();
    const WalkSummary summary = Walk(PackageSource::Windows);

    EXPECT_EQ(summary.failed, 14);
    EXPECT_EQ(summary.downloaded, 1);
    std::vector<RowMark> expected(14, RowMark::Failed);
    expected.push_back(RowMark::Downloaded);
    EXPECT_EQ(Marks(), expected);
    EXPECT_EQ(m_observer.Messages(), QStringList(14, u"Downloading Failed"_s));
    for (int serial : {13, 14})
        EXPECT_EQ(m_observer.Reason(serial), u"the package's name is reserved"_s);
    // Nothing outside the tree, no partial file under a package's name; the two cut
    // transfers keep what arrived in this user's private staging folder, under names of the
    // packages' paths in the tree, for the next walk.
    const QString folder = u"program/RvWinUPD/KB8/2019X64/"_s;
    const QString staging = u"program/RvWinUPD/"_s + PartFile::StagingFolderName() + u'/';
    QStringList files{folder + u"good.msu"_s, u"program/.RvWinUPD.manifest-lock"_s,
                      u"program/RvWinUPD/MANIFEST.jsonl"_s, u"program/RvWinUPD/SHA256SUMS"_s};
    for (const QString& cut : {u"KB8/2019X64/f.msu"_s, u"KB8/2019X64/g.msu"_s})
        files << staging + PartFile::PartialName(cut) << staging + PartFile::RecordName(cut);
    files.sort();
    EXPECT_EQ(test::FilesUnder(m_folder.Root()), files);
}

TEST_F(DownloadTest, ThirdPartyRowsGoToApplicationAndUpdate)
{
    AddRows({
        Row(u"X86"_s, u"Alpha Editor"_s, u"AE-1"_s, Url("/packages/tp/ae1.msi")),
        Row({}, u"../escape"_s, u"AE-2"_s, Url("/packages/tp/ae2.msi")),
        Row({}, u"Alpha Editor"_s, u".."_s, Url("/packages/tp/ae3.msi")),
        // Names Windows cannot store fail like names that leave the tree.
        Row({}, u"Zeta: Viewer?"_s, u"ZV-1"_s, Url("/packages/tp/zv1.exe")),
        Row({}, u"Zeta Viewer"_s, u"CON"_s, Url("/packages/tp/zv2.exe")),
        Row({}, u"Zeta Viewer"_s, u"ZV-3"_s, Url("/packages/tp/zv3.exe?from=list#top")),
    });
    CheckRows({0, 1, 2, 3, 4, 5});
    const WalkSummary summary = Walk(PackageSource::ThirdParty);
    EXPECT_EQ(summary.downloaded, 2);
    EXPECT_EQ(PackagesInTree(),
              (QStringList{u"Alpha Editor/AE-1/ae1.msi"_s, u"Zeta Viewer/ZV-3/zv3.exe"_s}));
    EXPECT_EQ(Marks(),
              (std::vector<RowMark>{RowMark::Downloaded, RowMark::Failed, RowMark::Failed,
                                    RowMark::Failed, RowMark::Failed, RowMark::Downloaded}));
    EXPECT_EQ(m_observer.Messages(), QStringList(4, u"Downloading Failed"_s));
}

TEST_F(DownloadTest, AVersionWithoutUnderscoreEndsTheWalk)
{
    AddRows({
        Row(u"X64"_s, u"2016"_s, u"KB9"_s, Url("/packages/s/first.msu")),
        Row(u"X64"_s, u"Win11"_s, u"KB9"_s, Url("/packages/s/second.msu")),
        Row(u"X64"_s, u"2016"_s, u"KB9"_s, Url("/packages/s/third.msu")),
    });
    CheckRows({0, 1, 2});
    const WalkSummary summary = Walk(PackageSource::Windows);
    EXPECT_TRUE(summary.abandoned);
    EXPECT_EQ(m_observer.Messages(), QStringList{u"Downloading Failed !!!"_s});
    EXPECT_EQ(Marks(), (std::vector<RowMark>{RowMark::Downloaded, RowMark::None, RowMark::None}));
    // The run ends (the controls come back) before the message.
    EXPECT_EQ(m_observer.Events().mid(m_observer.Events().size() - 2),
              (QStringList{u"DownloadEnded"_s, u"Message Downloading Failed !!!"_s}));
    EXPECT_EQ(Server().RequestCount("/packages/s/third.msu"), 0);
}

TEST_F(DownloadTest, NothingToDownloadSaysSo)
{
    EXPECT_FALSE(Walk(PackageSource::Windows).checkedRowSeen);
    AddRows({Row(u"X64"_s, u"2016"_s, u"KB9"_s, Url("/packages/n/a.msu"))});
    EXPECT_FALSE(Walk(PackageSource::Windows).checkedRowSeen);
    EXPECT_EQ(m_observer.Messages(),
              QStringList(2, u"Please select at least one patch to download"_s));
    EXPECT_EQ(m_observer.Events().back(), u"DownloadEnded"_s);
}

TEST_F(DownloadTest, PauseHoldsTheRunBeforeItsNextPackage)
{
    AddRows({
        Row(u"X64"_s, u"2016"_s, u"KB10"_s, Url("/packages/p/a.msu")),
        Row(u"X64"_s, u"2016"_s, u"KB11"_s, Url("/packages/p/b.msu")),
        Row(u"X64"_s, u"2016"_s, u"KB12"_s, Url("/packages/p/c.msu")),
    });
    CheckRows({0, 2});
    PauseGate gate;
    // The user pauses once, as the first package's transfer ends: the next one has not
    // started, and the first is marked before the run holds. Once only, so that a later
    // transfer's end cannot pause the run again after the test resumed it.
    std::once_flag paused;
    m_observer.onTransferEnded = [&] { std::call_once(paused, [&] { gate.Pause(); }); };
    WalkSummary summary;
    std::thread walk([&] { summary = Walk(PackageSource::Windows, &gate); });
    ASSERT_TRUE(WaitFor([&] { return gate.Holding() == 1; }));
    EXPECT_EQ(Marks(), (std::vector<RowMark>{RowMark::Downloaded, RowMark::None, RowMark::None}));
    EXPECT_EQ(Server().RequestCount("/packages/p/c.msu"), 0); // held before the next package
    gate.Resume();
    walk.join();
    EXPECT_EQ(summary.downloaded, 2);
    EXPECT_EQ(PackagesInTree(), (QStringList{u"KB10/2016X64/a.msu"_s, u"KB12/2016X64/c.msu"_s}));
}

TEST_F(DownloadTest, SideBySideRunsMarkEveryRowAndFailuresStopNone)
{
    const QString twice = Url("/packages/sbs/twice.msu");
    AddRows({
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/sbs/a.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/bad/404/b.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, twice),
        Row(u"X64"_s, u"2019"_s, u".."_s, Url("/packages/sbs/c.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/bad/drop/d.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, twice),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/bad/500/e.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, u"https://127.0.0.1:9/f.msu"_s),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/sbs/g.msu")),
        Row(u"X64"_s, u"2019"_s, u"KB20"_s, Url("/packages/bad/short/h.msu")),
    });
    CheckAllRows();
    const WalkSummary summary = Walk(PackageSource::Windows, nullptr, 4);

    const RowMark ok = RowMark::Downloaded, failed = RowMark::Failed;
    EXPECT_EQ(Marks(), (std::vector<RowMark>{ok, failed, ok, failed, failed, ok, failed, failed, ok,
                                             failed}));
    EXPECT_EQ(summary.downloaded, 4);
    EXPECT_EQ(summary.failed, 6);
    // The bytes that arrived: the package checked twice counts once.
    const QString folder = Tree() + u"/KB20/2019X64/"_s;
    EXPECT_EQ(summary.bytes, QFileInfo(folder + u"a.msu"_s).size() +
                                 QFileInfo(folder + u"twice.msu"_s).size() +
                                 QFileInfo(folder + u"g.msu"_s).size());
    EXPECT_GT(summary.bytes, 0);
    EXPECT_EQ(m_observer.Messages(), QStringList(6, u"Downloading Failed"_s));
    // Each row ends once; the package checked twice (rows 3 and 6, one patch, logged by
    // its first row) was fetched once.
    QStringList ended = m_observer.EventsStartingWith(u"PackageEnded"_s);
    EXPECT_EQ(ended.size(), 10);
    EXPECT_EQ(ended.count(u"PackageEnded 3 Downloaded"_s), 2);
    ended.removeDuplicates();
    EXPECT_EQ(ended.size(), 9);
    EXPECT_EQ(Server().RequestCount("/packages/sbs/twice.msu"), 1);
    EXPECT_EQ(test::ReadBytes(Tree() + u"/KB20/2019X64/twice.msu"_s),
              TestServer::PackageBytes("/packages/sbs/twice.msu", kPackageSize));
    // Started in list order (the refused name never starts).
    EXPECT_EQ(m_observer.EventsStartingWith(u"PackageStarted"_s),
              (QStringList{u"PackageStarted 1"_s, u"PackageStarted 2"_s, u"PackageStarted 3"_s,
                           u"PackageStarted 5"_s, u"PackageStarted 3"_s, u"PackageStarted 7"_s,
                           u"PackageStarted 8"_s, u"PackageStarted 9"_s, u"PackageStarted 10"_s}));
    EXPECT_EQ(m_observer.Events().front(), u"DownloadStarted"_s);
    EXPECT_EQ(m_observer.Events().back(), u"DownloadEnded"_s);
    // One strip for the whole run: its range is every package's bytes, it only moves
    // forward, ends full and is hidden.
    EXPECT_EQ(m_observer.Range(), 9 * kPackageSize);
    std::vector<std::int64_t> positions = m_observer.Positions();
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions.back(), 0);
    positions.pop_back();
    EXPECT_TRUE(std::is_sorted(positions.begin() + 1, positions.end()));
    EXPECT_EQ(positions.back(), 9 * kPackageSize);
    EXPECT_FALSE(m_observer.StripVisible());
}

TEST_F(DownloadTest, PauseHoldsEveryTransferOfASideBySideRun)
{
    AddRows({
        Row(u"X64"_s, u"2016"_s, u"KB21"_s, Url("/packages/slow/p/a.msu"), 400000),
        Row(u"X64"_s, u"2016"_s, u"KB22"_s, Url("/packages/slow/p/b.msu"), 400000),
        Row(u"X64"_s, u"2016"_s, u"KB23"_s, Url("/packages/slow/p/c.msu"), 400000),
        Row(u"X64"_s, u"2016"_s, u"KB24"_s, Url("/packages/slow/p/d.msu"), 400000),
    });
    CheckAllRows();
    PauseGate gate;
    m_observer.onPackageStarted = [&](int serial) {
        if (serial == 4)
            gate.Pause();
    };
    WalkSummary summary;
    std::thread walk([&] { summary = Walk(PackageSource::Windows, &gate, 4); });
    // Four transfers held at once: they were all under way, and none moves on.
    ASSERT_TRUE(WaitFor([&] { return gate.Holding() == 4; }));
    EXPECT_TRUE(m_observer.EventsStartingWith(u"PackageEnded"_s).isEmpty());
    EXPECT_EQ(m_observer.Status(), u"Downloading KB21 2016 X64, KB22 2016 X64, KB23 2016 X64, "
                                   u"KB24 2016 X64 packages..."_s);
    gate.Resume();
    walk.join();
    EXPECT_EQ(summary.downloaded, 4);
    EXPECT_EQ(Marks(), std::vector<RowMark>(4, RowMark::Downloaded));
    EXPECT_EQ(test::ReadBytes(Tree() + u"/KB24/2016X64/d.msu"_s),
              TestServer::PackageBytes("/packages/slow/p/d.msu", 400000));
}

TEST_F(DownloadTest, StopEndsEveryTransferOfASideBySideRun)
{
    for (int i = 0; i < 6; ++i)
        AddRows({Row(u"X64"_s, u"2016"_s, u"KB25"_s,
                     Url("/packages/slow/s/" + std::to_string(i) + ".msu"), 400000)});
    CheckAllRows();
    std::stop_source stop;
    WalkSummary summary;
    std::thread walk([&] { summary = Walk(PackageSource::Windows, nullptr, 4, stop.get_token()); });
    ASSERT_TRUE(WaitFor([&] { return m_observer.HasEvent(u"PackageStarted 4"_s); }));
    stop.request_stop();
    walk.join();
    EXPECT_TRUE(summary.stopped);
    // Nothing reported after the stop: no row ended, the run did not say it ended.
    EXPECT_TRUE(m_observer.EventsStartingWith(u"PackageEnded"_s).isEmpty());
    EXPECT_FALSE(m_observer.HasEvent(u"DownloadEnded"_s));
    EXPECT_EQ(Server().RequestCount("/packages/slow/s/4.msu"), 0);
    EXPECT_EQ(Server().RequestCount("/packages/slow/s/5.msu"), 0);
}

TEST_F(DownloadTest, AVersionWithoutUnderscoreEndsASideBySideRunOnceItsTransfersEnd)
{
    AddRows({
        Row(u"X64"_s, u"2016"_s, u"KB26"_s, Url("/packages/slow/u/first.msu"), 400000),
        Row(u"X64"_s, u"2016"_s, u"KB26"_s, Url("/packages/u/second.msu")),
        Row(u"X64"_s, u"Win11"_s, u"KB26"_s, Url("/packages/u/third.msu")),
        Row(u"X64"_s, u"2016"_s, u"KB26"_s, Url("/packages/u/fourth.msu")),
    });
    CheckAllRows();
    const WalkSummary summary = Walk(PackageSource::Windows, nullptr, 4);
    EXPECT_TRUE(summary.abandoned);
    EXPECT_EQ(summary.downloaded, 2);
    EXPECT_EQ(Marks(), (std::vector<RowMark>{RowMark::Downloaded, RowMark::Downloaded,
                                             RowMark::None, RowMark::None}));
    EXPECT_EQ(m_observer.Events().mid(m_observer.Events().size() - 2),
              (QStringList{u"DownloadEnded"_s, u"Message Downloading Failed !!!"_s}));
    EXPECT_EQ(Server().RequestCount("/packages/u/fourth.msu"), 0);
}

// The whole road through the engine: load, check, download, load again.
TEST_F(DownloadTest, DownloadedPackagesLeaveTheNextLoadOfEachCatalogue)
{
    // The fixtures as this server would publish them: its packages over HTTPS.
    const QByteArray authority = TestServer::Instance().Authority().toUtf8();
    const auto withServer = [&](const QString& name) {
        return test::CatalogueFolder::Fixture(name)
            .replace("http://{server}", "https://" + authority)
            .replace("{server}", authority);
    };
    for (const auto& [file, name] : {std::pair{DatabaseFile::Win10Patches, u"Win10_5678.ini"_s},
                                     std::pair{DatabaseFile::Win10Urls, u"Win10_1234.ini"_s},
                                     std::pair{DatabaseFile::OsVersions, u"5678.ini"_s},
                                     std::pair{DatabaseFile::OsVersionUrls, u"1234.ini"_s},
                                     std::pair{DatabaseFile::ThirdPartyApps, u"MSTP_5678.ini"_s},
                                     std::pair{DatabaseFile::ThirdPartyUrls, u"MSTP_1234.ini"_s}})
        m_folder.WriteDatabase(file, withServer(name));

    PatchEngine engine(m_folder.settings, m_observer);
    const auto load = [&](CatalogueKind kind) {
        engine.LoadCatalogue(kind);
        engine.WaitForLoad();
        return m_observer.Rows();
    };
    const auto download = [&](std::initializer_list<int> rows) {
        const std::vector<PatchId> listed = m_observer.Ids();
        std::vector<PatchId> chosen;
        for (int row : rows)
            chosen.push_back(listed.at(static_cast<std::size_t>(row)));
        engine.Download(chosen);
        engine.WaitForDownload();
        return engine.LastWalk().downloaded;
    };
    const auto urls = [](const std::vector<QStringList>& rows) {
        QStringList list;
        for (const QStringList& row : rows)
            list.append(row[9]);
        return list;
    };

    // "Load From DB": KB1001 in its two Windows 10 variants, and a package of the
    // OS-versions database whose version name holds "Win11".
    const auto windows = load(CatalogueKind::Windows);
    const std::vector<PatchId> windowsIds = m_observer.Ids();
    int osVersionsRow = -1;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i][2] == u"WIN11_23H2_X64"_s && osVersionsRow < 0)
            osVersionsRow = static_cast<int>(i);
    }
    ASSERT_GE(osVersionsRow, 0);
    ASSERT_EQ(windows[1][3], u"KB1001"_s);
    ASSERT_EQ(windows[2][3], u"KB1001"_s);
    EXPECT_EQ(download({1, 2, osVersionsRow}), 3);
    const QString osVersionsKb = windows[static_cast<std::size_t>(osVersionsRow)][3];
    EXPECT_EQ(PackagesInTree(), (QStringList{u"KB1001/WIN1022H2/kb1001-x86.msu"_s,
                                             u"KB1001/WIN10X6422H2/kb1001-x64.msu"_s,
                                             osVersionsKb + u"/WIN11_23H2_X64/kb9001.msu"_s}));
    const auto windowsAgain = load(CatalogueKind::Windows);
    const PatchId firstListedAgain = m_observer.Ids().front();
    EXPECT_EQ(windowsAgain.size(), windows.size() - 3);
    for (int gone : {1, 2, osVersionsRow})
        EXPECT_FALSE(urls(windowsAgain).contains(windows[static_cast<std::size_t>(gone)][9]));

    // The plan of a run of the three and one still listed: what is present, what is to
    // fetch and what the run as a whole comes to, for both front ends alike.
    std::vector<PatchId> planned;
    std::int64_t presentBytes = 0;
    for (int row : {1, 2, osVersionsRow}) {
        planned.push_back(windowsIds[static_cast<std::size_t>(row)]);
        presentBytes += windows[static_cast<std::size_t>(row)][10].toLongLong();
    }
    planned.push_back(firstListedAgain);
    const std::int64_t listedBytes = windowsAgain.front()[10].toLongLong();
    const RunPlan plan = engine.Plan(planned);
    ASSERT_EQ(plan.packages.size(), 4u);
    EXPECT_EQ(plan.Present(), 3);
    EXPECT_EQ(plan.toFetch, 1);
    EXPECT_EQ(plan.knownBytes, listedBytes);
    EXPECT_EQ(plan.runKnownBytes, presentBytes + listedBytes);
    EXPECT_TRUE(plan.Fits());

    // "Third Party": the label, then the same road.
    const auto thirdParty = load(CatalogueKind::ThirdParty);
    ASSERT_EQ(thirdParty.size(), 8u);
    EXPECT_EQ(download({0, 1}), 2);
    EXPECT_TRUE(QFile::exists(Tree() + u"/Alpha Editor/AE-1/ae1.msi"_s));
    const auto thirdPartyAgain = load(CatalogueKind::ThirdParty);
    EXPECT_EQ(thirdPartyAgain.size(), 6u);
    EXPECT_EQ(thirdPartyAgain.front()[3], u"AE-3"_s);
    engine.ReadCatalogue([](const PatchCatalogue& catalogue) {
        EXPECT_EQ(catalogue.m_downloadedPatches.size(), 5u);
    });

    // "Download Patches" lists both catalogues' packages; downloading them all again
    // finds each where it is, third-party ones under application and update too.
    const QStringList before = PackagesInTree();
    engine.ListDownloaded();
    engine.WaitForListing();
    const std::vector<PatchId> everything = m_observer.Ids();
    ASSERT_EQ(everything.size(), 5u);
    engine.Download(everything);
    engine.WaitForDownload();
    EXPECT_EQ(engine.LastWalk().downloaded, 5);
    EXPECT_EQ(engine.LastWalk().bytes, 0) << "nothing is fetched again";
    EXPECT_EQ(PackagesInTree(), before);

    // "Import DB" of a chosen, scrambled file, read off this thread. Both KB1001 packages
    // are on disk already, so of its seven listable lines five remain.
    const QString chosen = m_folder.Root() + u"/import.ini"_s;
    test::WriteBytes(chosen, m_folder.Scramble(test::CatalogueFolder::Fixture(u"Import.ini"_s)));
    m_folder.WriteDatabase(DatabaseFile::Win10Urls, withServer(u"ImportUrls.ini"_s));
    engine.ClearCatalogue();
    engine.LoadImport(chosen);
    engine.WaitForLoad();
    const auto imported = m_observer.Rows();
    ASSERT_EQ(imported.size(), 5u);
    EXPECT_FALSE(urls(imported).contains(windows[1][9]));
    EXPECT_EQ(download({0}), 1);
    engine.LoadImport(chosen);
    engine.WaitForLoad();
    EXPECT_EQ(m_observer.Rows().size(), 4u);
    EXPECT_FALSE(urls(m_observer.Rows()).contains(imported[0][9]));
    EXPECT_TRUE(m_observer.Messages().isEmpty()) << m_observer.Messages().join(u'|').toStdString();
}

} // namespace
} // namespace patchwell

namespace patchwell {
namespace {

// The start-up fetch as the window starts it: on a worker, its reports delivered where
// the engine was made, and a stop that ends it at once with nothing more said.
TEST(StartupFetch, RunsOnAWorkerAndItsStopEndsItAtOnce)
{
    struct Case
    {
        const char* name;
        bool hang;
    };
    for (const Case& test : {Case{"answered", false}, Case{"never answered", true}}) {
        SCOPED_TRACE(test.name);
        test::CatalogueFolder folder;
        folder.settings.caFile = TestServer::Instance().CaFile();
        folder.settings.server = TestServer::Instance().Authority();
        for (const auto& info : DatabaseFiles())
            test::WriteBytes(LocalCopyPath(folder.settings, info.id),
                             "old " + info.localName.toUtf8());
        TestServer::Instance().Server().SetMisbehaviour(
            test.hang
                ? std::vector<std::pair<std::string, std::string>>{{"/uploaded/", "fault=hang"}}
                : std::vector<std::pair<std::string, std::string>>{});
        test::RecordingObserver observer;
        PatchEngine engine(folder.settings, observer);
        engine.FetchDatabases();
        if (test.hang) {
            // Under way, as the start-up window shows it; then Cancel.
            ASSERT_TRUE(WaitFor(engine, [&] {
                const auto reports = observer.FetchProgressReports();
                return !reports.empty() && reports.back().underWay.size() == 4;
            }));
            engine.StopFetch();
            engine.DeliverEvents();
            EXPECT_TRUE(observer.EventsStartingWith(u"DatabaseFetch"_s).isEmpty());
            EXPECT_TRUE(observer.Messages().isEmpty());
            for (const auto& info : DatabaseFiles())
                EXPECT_EQ(test::ReadBytes(LocalCopyPath(folder.settings, info.id)),
                          "old " + info.localName.toUtf8());
        } else {
            ASSERT_TRUE(
                WaitFor(engine, [&] { return observer.HasEvent(u"DatabaseFetchEnded 0"_s); }));
            EXPECT_EQ(observer.EventsStartingWith(u"DatabaseFetched"_s).size(), 7);
            EXPECT_EQ(observer.FetchProgressReports().back().ended, 7);
            EXPECT_NE(test::ReadBytes(LocalCopyPath(folder.settings, DatabaseFile::OsVersions)),
                      "old 5678.BIN");
        }
    }
    TestServer::Instance().Server().SetMisbehaviour({});
}

} // namespace
} // namespace patchwell
