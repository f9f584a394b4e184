/*
 * Clicks the mode, pause, cancel and close buttons of a CatalogueController and checks what
 * reaches a recording front end and the committed catalogue. A click starts a load that goes on
 * after the handler returns, so WaitForLoad has to come before the outcome, the rows or the
 * returned buttons are checked. The catalogue itself is read through ReadCatalogue, which hands it
 * to a callback. What a load finds is decided by the databases and packages placed in the fixture
 * folder beforehand.
 */
#include "browse/CatalogueController.h"
#include "ConsoleServer.h"
#include "catalogue/CatalogueFixture.h"
#include "catalogue/RecordingFrontEnd.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The buttons a running load disables together; tests loop over them to see that none stays
// disabled once the load has ended or been stopped.
constexpr Control kModeButtons[] = {Control::RadioLoadFromDb, Control::RadioImportDb,
                                    Control::RadioThirdParty, Control::RadioDownloadPatches};

using test::WaitFor;

// Returns a count taken inside the callback, not a reference to the catalogue, so the result stays
// valid after the read has ended. That also lets a second thread call it while loads are running.
std::size_t CommittedRows(const CatalogueController& controller)
{
    return controller.ReadCatalogue(
        [](const PatchCatalogue& catalogue) { return catalogue.m_rowsBySerial.size(); });
}

TEST(CatalogueController, LoadFromDbTwice)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    // This package decides the row counts below: with it on disk the load commits 10 rows, and
    // once its folder is removed the second load commits 11.
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);

    controller.OnBnClickedLoadFromDb();
    EXPECT_EQ(frontEnd.Text(Control::OsVersionLabel), u"Os Version"_s);
    controller.WaitForLoad();
    EXPECT_EQ(controller.LastLoadOutcome(), LoadOutcome::Completed);
    EXPECT_FALSE(controller.m_modeChosen);
    // A copy, because the second load replaces the rows of the front end and the two sizes are
    // compared afterwards.
    const auto firstRows = frontEnd.Rows();
    ASSERT_FALSE(firstRows.empty());
    EXPECT_EQ(CommittedRows(controller), 10u);
    for (Control control : kModeButtons)
        EXPECT_EQ(frontEnd.Enabled(control), true);
    EXPECT_EQ(frontEnd.Visible(Control::ImportPath), true); // shown again by the load

    // Second run: the package is gone now, so one row more, numbered from 1 again.
    QDir(folder.settings.programFolder + u"/RvWinUPD"_s).removeRecursively();
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    const auto secondRows = frontEnd.Rows();
    ASSERT_EQ(secondRows.size(), firstRows.size() + 1);
    // First number 1 and last number equal to the row count: a counter carried over from the first
    // load would fail both checks.
    EXPECT_EQ(secondRows.front()[0], u"1"_s);
    EXPECT_EQ(secondRows.back()[0], QString::number(secondRows.size()));
    EXPECT_EQ(CommittedRows(controller), 11u);
    // The earlier load's downloaded entry stays.
    controller.ReadCatalogue([](const PatchCatalogue& c) {
        // The package was off the disk during the second load, so this entry can only come from
        // the first one; a new load must not clear the record of downloaded patches.
        ASSERT_EQ(c.m_downloadedPatches.size(), 1u);
        EXPECT_EQ(c.m_downloadedPatches.begin()->second.kbArticle, u"KB1001"_s);
    });
}

TEST(CatalogueController, ImportDbEmptiesListAndCombos)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    // Without this the checks for an empty combo further down would also pass if the load had
    // filled nothing.
    ASSERT_FALSE(frontEnd.Combo(Control::ComboOsVersion).isEmpty());

    // No WaitForLoad follows: the list and the combos have to be empty by the time the handler
    // returns.
    controller.OnBnClickedImportDb();
    EXPECT_TRUE(frontEnd.Rows().empty());
    EXPECT_TRUE(frontEnd.Combo(Control::ComboOsBit).isEmpty());
    EXPECT_TRUE(frontEnd.Combo(Control::ComboOsVersion).isEmpty());
    for (Control control :
         {Control::ImportPath, Control::Browse, Control::Load, Control::SelectFileLabel})
        EXPECT_EQ(frontEnd.Visible(control), true);
    // The reset is partial. Rows and version names go, while the downloaded patches and the
    // patches filed by OS version survive it.
    controller.ReadCatalogue([](const PatchCatalogue& c) {
        EXPECT_TRUE(c.m_rowsBySerial.empty());
        EXPECT_TRUE(c.m_osVersionNames.empty());
        EXPECT_EQ(c.m_downloadedPatches.size(), 1u);
        EXPECT_FALSE(c.m_patchesByOsVersion.empty());
    });
    EXPECT_EQ(controller.m_catalogueMode, 0);
}

TEST(CatalogueController, DatabaseNotFoundThenANewLoad)
{
    test::CatalogueFolder folder;
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    // The folder has no databases yet, so this load ends on its message. The same controller is
    // then used again, which shows that a failed load leaves nothing behind that blocks the next
    // one.
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    EXPECT_EQ(controller.LastLoadOutcome(), LoadOutcome::DatabaseNotFound);
    EXPECT_EQ(frontEnd.Messages(), QStringList{u"Database not found"_s});
    EXPECT_FALSE(controller.m_modeChosen);

    folder.WriteFixtureDatabases();
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    EXPECT_EQ(controller.LastLoadOutcome(), LoadOutcome::Completed);
    EXPECT_FALSE(frontEnd.Rows().empty());
}

TEST(CatalogueController, StopInTheMiddleOfASizeQuery)
{
    // Started before the databases are written, because their urls carry the address this server
    // listens on.
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    server.SetMisbehaviour({{"/packages/", "fault=hang"}});
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases(QByteArray::fromStdString(server.Authority()));
    // Uncached, so the load asks the server, which never answers.
    QFile::remove(SizeCachePath(folder.settings));

    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedLoadFromDb();
    // Once a request is logged, the load is known to be inside the size query. Clicking earlier
    // could stop it before it reached the network, and the test would prove less.
    ASSERT_TRUE(WaitFor([&] { return !server.RequestLog().empty(); }));
    EXPECT_TRUE(controller.m_modeChosen);
    EXPECT_TRUE(controller.LoadRunning());
    for (Control control : kModeButtons)
        EXPECT_EQ(frontEnd.Enabled(control), false);
    // A second click while loading starts nothing.
    controller.OnBnClickedLoadFromDb();

    // The time covers the whole click, which both stops the load and waits for its end:
    // LoadRunning is already false on return, with no WaitForLoad in between.
    const auto started = std::chrono::steady_clock::now();
    controller.OnBnClickedImportDb();
    const auto took = std::chrono::steady_clock::now() - started;
    // Far below the client's own stall time-out: the stop reached the request.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(controller.LoadRunning());
    EXPECT_EQ(controller.LastLoadOutcome(), LoadOutcome::Stopped);
    EXPECT_TRUE(frontEnd.Rows().empty());
    // A stopped load commits nothing, not even the rows it had worked out before the hanging
    // request.
    EXPECT_EQ(CommittedRows(controller), 0u);
    EXPECT_TRUE(frontEnd.Combo(Control::ComboOsVersion).isEmpty());
    // The stopped load cannot give the buttons back, so the reset does.
    EXPECT_FALSE(controller.m_modeChosen);
    for (Control control : kModeButtons)
        EXPECT_EQ(frontEnd.Enabled(control), true);
    server.Stop();
}

TEST(CatalogueController, ReadersDuringALoadSeeOnlyCommittedCatalogues)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            // 0 is the count before the first commit and 11 the full fixture with no package on
            // disk. Any number between them would mean the reader saw a catalogue half filled.
            const std::size_t rows = CommittedRows(controller);
            ASSERT_TRUE(rows == 0 || rows == 11u) << rows;
        }
    });
    for (int i = 0; i < 3; ++i) {
        controller.OnBnClickedLoadFromDb();
        controller.WaitForLoad();
    }
    // Has to come before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(CommittedRows(controller), 11u);
}

TEST(CatalogueController, ThirdPartyHandsTheButtonsBack)
{
    test::CatalogueFolder folder;
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedThirdParty();
    // Label and mode are checked before the wait, so the click itself must set them, not the load.
    EXPECT_EQ(frontEnd.Text(Control::OsVersionLabel), u"Application Names"_s);
    EXPECT_EQ(controller.m_catalogueMode, 1);
    controller.WaitForLoad();
    // No third-party databases here: the load ends on its message, buttons given back.
    EXPECT_EQ(controller.LastLoadOutcome(), LoadOutcome::DatabaseNotFound);
    EXPECT_FALSE(controller.m_modeChosen);
    EXPECT_EQ(frontEnd.Enabled(Control::RadioLoadFromDb), true);
    EXPECT_EQ(frontEnd.Enabled(Control::Download), false);
    EXPECT_EQ(frontEnd.Messages(), QStringList{u"Database not found"_s});
}

TEST(CatalogueController, PauseAndResume)
{
    test::CatalogueFolder folder;
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    // The steps share one controller and run in order. The button's text, compared without regard
    // to case, chooses the action; an unknown text changes nothing, so the last step still finds
    // the gate paused by the third.
    const struct
    {
        QString text;
        PauseChange change;
        QString after;
        bool paused;
    } steps[] = {
        {u"Pause"_s, PauseChange::Paused, u"Resume"_s, true},
        {u"RESUME"_s, PauseChange::Resumed, u"Pause"_s, false},
        {u"pause"_s, PauseChange::Paused, u"Resume"_s, true},
        {u"Other"_s, PauseChange::None, u"Other"_s, true},
    };
    for (const auto& step : steps) {
        frontEnd.SetText(Control::Pause, step.text);
        EXPECT_EQ(controller.OnBnClickedPause(), step.change);
        EXPECT_EQ(frontEnd.Text(Control::Pause), step.after);
        EXPECT_EQ(controller.pauseGate().IsPaused(), step.paused);
    }
}

// Sorted by name, so that two listings can be compared as whole lists.
QStringList PlainFiles(const Settings& settings)
{
    return QDir(settings.plainFolder).entryList(QDir::Files, QDir::Name);
}

TEST(CatalogueController, CancelAsksAndDeletesThePlainCopies)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=0\n");
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    const QStringList before = PlainFiles(folder.settings);
    EXPECT_EQ(before.size(), 5);

    // A paused worker is stopped too.
    controller.pauseGate().Pause();
    // The worker leaves its loop only when Wait returns false. As the gate is already paused, the
    // stop request has to wake it there, or the cancel would never finish joining the thread.
    controller.m_hDownloadThread = std::jthread([&](std::stop_token stop) {
        while (controller.pauseGate().Wait(stop))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    // Answering No must leave everything as it was: the plain files, the paused gate and the
    // running worker.
    frontEnd.SetAnswer(MessageAnswer::No);
    EXPECT_FALSE(controller.OnBnClickedCancel());
    EXPECT_EQ(frontEnd.Messages().last(), u"Do you want to exit ?"_s);
    EXPECT_EQ(PlainFiles(folder.settings), before);
    EXPECT_TRUE(controller.pauseGate().IsPaused());
    EXPECT_TRUE(controller.m_hDownloadThread.joinable());

    frontEnd.SetAnswer(MessageAnswer::Yes);
    EXPECT_TRUE(controller.OnBnClickedCancel());
    EXPECT_FALSE(controller.m_hDownloadThread.joinable());
    // Of the five files one remains, so cancelling does not empty the plain folder in this case.
    EXPECT_EQ(PlainFiles(folder.settings), QStringList{u"MSTP_5678Dec.ini"_s});
}

TEST(CatalogueController, CloseRemovesAnEmptyPlainFolderOnly)
{
    // The first pass has the Windows databases alone, and closing removes the folder. The second
    // adds two third-party databases, whose plain copies stay and keep the folder in place.
    for (const bool thirdParty : {false, true}) {
        test::CatalogueFolder folder;
        folder.WriteFixtureDatabases();
        if (thirdParty) {
            folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=0\n");
            folder.WriteDatabase(DatabaseFile::ThirdPartyUrls, "");
        }
        test::RecordingFrontEnd frontEnd;
        CatalogueController controller(folder.settings, frontEnd);
        controller.OnBnClickedLoadFromDb();
        controller.WaitForLoad();
        controller.OnBnClickedClose();
        // Closing asks no question, unlike cancelling.
        EXPECT_TRUE(frontEnd.Messages().isEmpty());
        EXPECT_EQ(QDir(folder.settings.plainFolder).exists(), thirdParty);
        if (thirdParty) {
            EXPECT_EQ(PlainFiles(folder.settings),
                      (QStringList{u"MSTP_1234Dec.ini"_s, u"MSTP_5678Dec.ini"_s}));
        }
    }
}

TEST(CatalogueController, HelpArticle)
{
    test::CatalogueFolder folder;
    test::RecordingFrontEnd frontEnd;
    // Const and never loaded: the address depends on neither a chosen mode nor a database.
    const CatalogueController controller(folder.settings, frontEnd);
    EXPECT_EQ(controller.HelpArticleAddress(),
              u"https://docs.example/article/215-how-to-use-offline-patch-management-tool"_s);
}

} // namespace
} // namespace patchwell
