/*
 * Runs a PatchEngine on databases and packages written to a test folder, and checks both what it
 * commits and what it tells its observer. A load goes on after LoadCatalogue returns, so the tests
 * call WaitForLoad before they look at a finished result. They then read the committed catalogue
 * through ReadCatalogue and the reported rows, events and messages from the RecordingObserver.
 * Files that a load needs must be in the folder before that load starts. Two tests put a local
 * server behind the package addresses to hold a load inside a size query, so that it can be
 * stopped there.
 */
#include "engine/PatchEngine.h"
#include "CatalogueFixture.h"
#include "ConsoleServer.h"
#include "RecordingObserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

using test::WaitFor;

// Takes the size inside the ReadCatalogue callback and returns just the number, so no reference to
// the catalogue is used after the read. It is also called from a second thread while loads run.
std::size_t CommittedRows(const PatchEngine& engine)
{
    return engine.ReadCatalogue(
        [](const PatchCatalogue& catalogue) { return catalogue.m_listed.size(); });
}

TEST(PatchEngine, LoadFromDbTwice)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    // This package makes the difference between the two loads below: with it in place KB1001
    // counts as downloaded and 10 rows are listed, without it 11.
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);

    EXPECT_TRUE(engine.LoadCatalogue(CatalogueKind::Windows));
    engine.WaitForLoad();
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::Completed);
    EXPECT_FALSE(engine.LoadHoldsCatalogue());
    const auto firstRows = observer.Rows();
    ASSERT_FALSE(firstRows.empty());
    EXPECT_EQ(CommittedRows(engine), 10u);
    // The whole list is compared, so a repeated or missing start or end event fails here as well
    // as a wrong order.
    EXPECT_EQ(observer.EventsStartingWith(u"Load"_s),
              (QStringList{u"LoadStarted Windows"_s, u"LoadEnded Windows Completed"_s}));

    // Second run: the package is gone now, so one row more, numbered from 1 again.
    QDir(folder.settings.programFolder + u"/RvWinUPD"_s).removeRecursively();
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    const auto secondRows = observer.Rows();
    // Must be an ASSERT: front() and back() below are undefined on an empty vector. The size also
    // shows that the second load replaced the reported rows; had it added to them, there would be
    // 21.
    ASSERT_EQ(secondRows.size(), firstRows.size() + 1);
    EXPECT_EQ(secondRows.front()[0], u"1"_s);
    EXPECT_EQ(secondRows.back()[0], QString::number(secondRows.size()));
    EXPECT_EQ(CommittedRows(engine), 11u);
    // The earlier load's downloaded entry stays.
    engine.ReadCatalogue([](const PatchCatalogue& c) {
        // Inside a lambda ASSERT_EQ returns from the lambda only, which is enough to keep begin()
        // from being dereferenced on an empty map.
        ASSERT_EQ(c.m_downloadedPatches.size(), 1u);
        EXPECT_EQ(c.m_downloadedPatches.begin()->second.kbArticle, u"KB1001"_s);
    });
}

// Clearing is partial. The listed rows and the names for the combos go, both in the catalogue and
// at the observer, while the downloaded entries, the patches by OS version and the catalogue kind
// stay.
TEST(PatchEngine, ImportDbEmptiesListAndCombos)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    // Without items before the clear, the checks for empty lists after it would prove nothing.
    ASSERT_FALSE(observer.VersionItems().isEmpty());

    engine.ClearCatalogue();
    EXPECT_TRUE(observer.Rows().empty());
    EXPECT_TRUE(observer.BitItems().isEmpty());
    EXPECT_TRUE(observer.VersionItems().isEmpty());
    engine.ReadCatalogue([](const PatchCatalogue& c) {
        EXPECT_TRUE(c.m_listed.empty());
        EXPECT_TRUE(c.m_osVersionNames.empty());
        EXPECT_EQ(c.m_downloadedPatches.size(), 1u);
        EXPECT_FALSE(c.m_patchesByOsVersion.empty());
    });
    EXPECT_EQ(engine.Catalogue(), CatalogueKind::Windows);
}

// A load that finds no database ends with a message and gives the mode back, so the same engine
// can load again once the files exist. No new engine or settings are needed.
TEST(PatchEngine, DatabaseNotFoundThenANewLoad)
{
    test::CatalogueFolder folder;
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::DatabaseNotFound);
    EXPECT_EQ(observer.Messages(), QStringList{u"Database not found"_s});
    EXPECT_FALSE(engine.LoadHoldsCatalogue());

    folder.WriteFixtureDatabases();
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::Completed);
    EXPECT_FALSE(observer.Rows().empty());
}

TEST(PatchEngine, StopInTheMiddleOfASizeQuery)
{
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    server.SetMisbehaviour({{"/packages/", "fault=hang"}});
    test::CatalogueFolder folder;
    // The server has to be running by now, because its authority goes into the databases.
    folder.WriteFixtureDatabases(QByteArray::fromStdString(server.Authority()));
    // Uncached, so the load asks the server, which never answers.
    QFile::remove(SizeCachePath(folder.settings));

    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.LoadCatalogue(CatalogueKind::Windows);
    // Delivering what the load reports meanwhile, as the window's event loop does.
    ASSERT_TRUE(WaitFor(engine, [&] { return !server.RequestLog().empty(); }));
    EXPECT_TRUE(engine.LoadHoldsCatalogue());
    EXPECT_TRUE(engine.LoadRunning());
    // A second load while loading starts nothing.
    EXPECT_FALSE(engine.LoadCatalogue(CatalogueKind::Windows));
    EXPECT_FALSE(engine.LoadCatalogue(CatalogueKind::ThirdParty));

    // The stop reaches the request the server never answers.
    EXPECT_TRUE(engine.ClearCatalogue());
    EXPECT_FALSE(engine.LoadRunning());
    // The outcome can be read from the engine even though the observer gets no LoadEnded for a
    // stopped load.
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::Stopped);
    EXPECT_TRUE(observer.Rows().empty());
    // A stopped load commits nothing, not even the rows it had worked out before the size query.
    EXPECT_EQ(CommittedRows(engine), 0u);
    EXPECT_TRUE(observer.VersionItems().isEmpty());
    // The stopped load cannot give the mode back, so the reset does; the stopped load
    // reported nothing after its start.
    EXPECT_FALSE(engine.LoadHoldsCatalogue());
    EXPECT_EQ(observer.EventsStartingWith(u"Load"_s), QStringList{u"LoadStarted Windows"_s});
    server.Stop();
}

// Asking for the downloaded list must first end an import that is still waiting for a size. Only
// the listing's rows may reach the observer afterwards.
TEST(PatchEngine, DownloadPatchesStopsARunningImport)
{
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    // The import asks for this size and is still waiting when the listing is asked for.
    server.SetMisbehaviour({{"/packages/kb1002-x64.msu", "latency=5000"}});
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases(QByteArray::fromStdString(server.Authority()));
    QByteArray sizes = test::CatalogueFolder::Fixture(u"PatchSize.ini"_s);
    const QByteArray kb1002 = "[KB1002]\nWIN10X6422H2=3000\n";
    // replace() does nothing when the text is absent. If the fixture changed, KB1002 would keep
    // its cached size, the import would not ask the server, and the wait below would fail with no
    // hint of the cause.
    ASSERT_TRUE(sizes.contains(kb1002));
    test::WriteBytes(SizeCachePath(folder.settings), sizes.replace(kb1002, ""));
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    const QString importFile = folder.Root() + u"/import.ini"_s;
    test::WriteBytes(importFile, "[Import]\n"
                                 "1=KB1005,Windows 10 64-bit,22H2,Critical,MS23-05,Cached\n"
                                 "2=KB1002,Windows 10 64-bit,22H2,Important,MS23-02,Slow\n");

    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.ClearCatalogue();
    engine.LoadImport(importFile);
    // Waits for the request itself and not for a length of time, so the import is known to be
    // inside the size query when the listing is asked for.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/packages/kb1002-x64.msu") > 0; }));
    ASSERT_TRUE(engine.LoadRunning());

    // Drops what the import reported before the stop, so that the search for "Imported" below
    // covers only later events.
    observer.ClearEvents();
    engine.ListDownloaded();
    server.SetMisbehaviour({});
    // Checked before any wait: the import must have ended by the time ListDownloaded returns.
    EXPECT_FALSE(engine.LoadRunning());
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::Stopped);
    engine.WaitForListing();
    // Had the import gone on, this would wait for its end and its rows.
    engine.WaitForLoad();

    const auto rows = observer.Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Column 0 is the row number, so mid(1, 3) compares the bit, version and KB columns. KB1001 is
    // the one package placed in the tree.
    EXPECT_EQ(rows[0].mid(1, 3), (QStringList{u"X64"_s, u"WIN10_22H2"_s, u"KB1001"_s}));
    for (const QString& event : observer.Events())
        EXPECT_FALSE(event.contains(u"Imported"_s)) << event.toStdString();
    EXPECT_TRUE(observer.HasEvent(u"LoadEnded Downloaded Completed"_s));
    server.Stop();
}

TEST(PatchEngine, ReadersDuringALoadSeeOnlyCommittedCatalogues)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            const std::size_t rows = CommittedRows(engine);
            // The count may be 0, before a commit, or the full 11; anything between would be a
            // half-built catalogue. A failed ASSERT here returns from the lambda and so ends the
            // reader thread, while the test goes on to the join.
            ASSERT_TRUE(rows == 0 || rows == 11u) << rows;
        }
    });
    // Keep fatal assertions out of this loop. An early return would destroy a thread that is still
    // joinable, which calls std::terminate.
    for (int i = 0; i < 3; ++i) {
        engine.LoadCatalogue(CatalogueKind::Windows);
        engine.WaitForLoad();
    }
    done = true;
    reader.join();
    EXPECT_EQ(CommittedRows(engine), 11u);
}

// LoadCatalogue returns true because the load was started, not because it succeeded. The catalogue
// kind changes at once, before the load has found that its databases are missing.
TEST(PatchEngine, ThirdPartyHandsTheButtonsBack)
{
    test::CatalogueFolder folder;
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    EXPECT_TRUE(engine.LoadCatalogue(CatalogueKind::ThirdParty));
    EXPECT_EQ(engine.Catalogue(), CatalogueKind::ThirdParty);
    engine.WaitForLoad();
    // No third-party databases here: the load ends on its message, buttons given back.
    EXPECT_EQ(engine.LastLoadOutcome(), LoadOutcome::DatabaseNotFound);
    EXPECT_FALSE(engine.LoadHoldsCatalogue());
    EXPECT_EQ(observer.EventsStartingWith(u"LoadEnded"_s),
              QStringList{u"LoadEnded ThirdParty DatabaseNotFound"_s});
    EXPECT_EQ(observer.Messages(), QStringList{u"Database not found"_s});
}

TEST(PatchEngine, PauseAndResume)
{
    test::CatalogueFolder folder;
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    EXPECT_FALSE(engine.Paused());
    engine.Pause();
    EXPECT_TRUE(engine.Paused());
    engine.Resume();
    EXPECT_FALSE(engine.Paused());
}

// Lists plain files by name, without subfolders. A missing folder gives an empty list just as an
// empty one does, so a test that cares about the difference must ask exists().
QStringList PlainFiles(const Settings& settings)
{
    return QDir(settings.plainFolder).entryList(QDir::Files, QDir::Name);
}

TEST(PatchEngine, ShutDownStopsAHeldRunAndDeletesThePlainCopies)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=0\n");
    test::RecordingObserver observer;
    PatchEngine engine(folder.settings, observer);
    engine.LoadCatalogue(CatalogueKind::Windows);
    engine.WaitForLoad();
    EXPECT_EQ(PlainFiles(folder.settings).size(), 5);

    // A run held at the pause gate is stopped too.
    engine.Pause();
    ASSERT_FALSE(observer.Rows().empty());
    engine.Download({observer.Ids().front()});
    ASSERT_TRUE(WaitFor(engine, [&] { return observer.HasEvent(u"DownloadStarted"_s); }));
    engine.ShutDown(false);
    EXPECT_TRUE(engine.LastWalk().stopped);
    // No package event may appear, since the held run never reached its package.
    EXPECT_TRUE(observer.EventsStartingWith(u"Package"_s).isEmpty());
    // The third-party copies the load wrote too.
    EXPECT_EQ(PlainFiles(folder.settings), QStringList());
}

TEST(PatchEngine, CloseRemovesAnEmptyPlainFolderOnly)
{
    for (const bool otherFile : {false, true}) {
        SCOPED_TRACE(otherFile);
        test::CatalogueFolder folder;
        folder.WriteFixtureDatabases();
        folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=0\n");
        folder.WriteDatabase(DatabaseFile::ThirdPartyUrls, "");
        if (otherFile) {
            // Made as the program makes it: Windows refuses one whose access list is looser.
            QDir().mkpath(QFileInfo(folder.settings.plainFolder).path());
            const Error made = EnsurePrivateFolder(folder.settings.plainFolder);
            ASSERT_FALSE(made) << made.Reason().toStdString();
            test::WriteBytes(folder.settings.plainFolder + u"/notes.txt"_s, "kept");
        }
        test::RecordingObserver observer;
        PatchEngine engine(folder.settings, observer);
        engine.LoadCatalogue(CatalogueKind::Windows);
        engine.WaitForLoad();
        // With true the plain folder is removed too, but only if it is empty once the program's
        // own copies are gone. In the second round notes.txt keeps it, and that is not reported as
        // a problem.
        engine.ShutDown(true);
        EXPECT_TRUE(observer.Messages().isEmpty());
        EXPECT_EQ(QDir(folder.settings.plainFolder).exists(), otherFile);
        if (otherFile) {
            EXPECT_EQ(PlainFiles(folder.settings), QStringList{u"notes.txt"_s});
        }
    }
}

// The address needs no load and no database: the engine is const and its folder is left without
// files.
TEST(PatchEngine, HelpArticle)
{
    test::CatalogueFolder folder;
    test::RecordingObserver observer;
    const PatchEngine engine(folder.settings, observer);
    EXPECT_EQ(engine.HelpArticleAddress(),
              u"https://docs.example/article/215-how-to-use-offline-patch-management-tool"_s);
}

} // namespace
} // namespace patchwell
