// The start-up fetch as the window runs it, against the test console server: its own
// window while it runs, its Cancel, and its failure boxes before the dialog shows.
#include "TestServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "engine/EngineTexts.h"
#include "engine/PatchEngine.h"
#include "transfer/DatabaseFetch.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSettingsDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/CStartupWnd.h"
#include "ui/PatchListModel.h"
#include "ui/ResourceIds.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Runs the start-up fetch against the shared test server over local copies whose old bytes are
// known, so a test can tell a file that was replaced from one that was kept. RunStartupFetch and
// the modal windows return only when they are done, so what a user would do meanwhile is queued
// with a zero timer beforehand and runs inside their event loops.
class StartupWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Replaces the whole settings object, so the server and the certificate file have to be
        // filled in after it, and the copies can be written only once the paths it gives are
        // known.
        m_settings = test::TemporarySettings(m_folder);
        m_settings.server = TestServer::Instance().Authority();
        m_settings.caFile = TestServer::Instance().CaFile();
        for (const auto& info : DatabaseFiles())
            test::WriteBytes(LocalCopyPath(m_settings, info.id), OldCopy(info.localName));
    }
    // The server is one instance shared by the tests, so a fault left set would reach the next
    // one. This also runs when an ASSERT has ended the test body early.
    void TearDown() override { TestServer::Instance().Server().SetMisbehaviour({}); }

    // The name is part of the bytes, so copies of different files differ too: 1234.BIN holds "last
    // start's 1234.BIN".
    static QByteArray OldCopy(const QString& name) { return "last start's " + name.toUtf8(); }

    QTemporaryDir m_folder;
    Settings m_settings;
};

} // namespace

TEST_F(StartupWindowTest, SaysWhatTheFetchDoesAndItsCancelSkipsTheRest)
{
    // A console that takes the connections and never answers.
    TestServer::Instance().Server().SetMisbehaviour({{"/uploaded/", "fault=hang"}});
    // In place before the fetch starts, since a box would open inside it. Its texts staying empty
    // is the proof further down that no box came up.
    test::BoxAnswerer answerer;
    CPatchwellDlg dialog(m_settings);
    // Turns null by itself if the window is deleted, so the checks after the fetch cannot touch a
    // dead window.
    QPointer<CStartupWnd> seen;
    // Starts as true so that the check below fails if the callback did not get as far as reading
    // the real state.
    bool dialogShownMeanwhile = true;
    // Queued first because RunStartupFetch blocks until the fetch ends; the timer fires in the
    // event loop that runs during it.
    QTimer::singleShot(0, [&] {
        // Waiting for a file name in the window, and not just for the window, makes sure that
        // Cancel hits a fetch already under way. The null test comes first as there may be no
        // window yet.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            CStartupWnd* startup = dialog.StartupWindow();
            return startup && startup->isVisible() &&
                   startup->Files()->text().contains(u"WIN10_1234.BIN"_s);
        }));
        seen = dialog.StartupWindow();
        dialogShownMeanwhile = dialog.isVisible();
        if (seen)
            QTest::mouseClick(seen->CancelButton(), Qt::LeftButton);
    });
    // Cancelled files do not count as failures. The next test gets 2 from the same call for two
    // files that really failed.
    EXPECT_EQ(dialog.RunStartupFetch(), 0);
    // Fatal, because the lines below read through the pointer; the window has to outlive the fetch
    // until the dialog takes over.
    ASSERT_FALSE(seen.isNull());
    EXPECT_FALSE(dialogShownMeanwhile);

    // A window of its own, on the taskbar, named for assistive tools: it names the
    // server, and its bar is a busy one while no file has arrived.
    EXPECT_EQ(seen->windowTitle(), u"Patchwell"_s);
    EXPECT_TRUE(seen->isWindow());
    // The exact type: isWindow() alone would also hold for a dialog or a tool window.
    EXPECT_EQ(seen->windowType(), Qt::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(seen)->text(QAccessible::Name), u"Patchwell"_s);
    EXPECT_TRUE(seen->Heading()->text().contains(m_settings.server));
    // A QProgressBar whose minimum and maximum are both 0 shows a moving busy bar and not a
    // percentage.
    EXPECT_EQ(seen->Bar()->maximum(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(seen->CancelButton())->text(QAccessible::Name),
              u"Cancel"_s);

    // Skipped, not failed: no box, and every local copy as the last start left it.
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'|').toStdString();
    for (const auto& info : DatabaseFiles())
        EXPECT_EQ(test::ReadBytes(LocalCopyPath(m_settings, info.id)), OldCopy(info.localName));

    // The dialog takes over from it, with the strip put away.
    dialog.show();
    // Either outcome will do, deleted or only hidden, and the null test guards the call after it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.isNull() || !seen->isVisible(); }));
    EXPECT_FALSE(dialog.m_progress->isVisible());
}

TEST_F(StartupWindowTest, EachFailureBoxNamesItsFileAndWhyBeforeTheDialogShows)
{
    // Two different statuses, so that a reason shown with the wrong file would be noticed. The
    // other paths are served as usual.
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/uploaded/AppPolFile/WIN10_5678.BIN", "fault=404"},
         {"/uploaded/AppPolFile/1234.BIN", "fault=500"}});
    CPatchwellDlg dialog(m_settings);
    // What a box showed, copied out while it is open, since neither the box nor the state around
    // it can be asked once the fetch has returned.
    struct Box
    {
        QString caption;
        QString text;
        QString detail;
        QMessageBox::Icon icon;
        bool overStartupWindow;
        bool dialogShown;
    };
    // Declared before the answerer whose callback fills it, so it is destroyed after it.
    std::vector<Box> boxes;
    test::BoxAnswerer answerer;
    answerer.before = [&](QMessageBox& box) {
        boxes.push_back({box.windowTitle(), box.text(), box.informativeText(), box.icon(),
                         dialog.StartupWindow() && box.parentWidget() == dialog.StartupWindow(),
                         dialog.isVisible()});
    };
    // One for each file that failed: the first failure does not end the fetch, or the second file
    // would not be counted.
    EXPECT_EQ(dialog.RunStartupFetch(), 2);

    // In table order, with the words they always had and the file and reason under them.
    ASSERT_EQ(boxes.size(), 2u);
    // The first half must open the detail text and the second may stand anywhere after it, so the
    // wording around the status is left free.
    const std::pair<QString, QString> expected[] = {{u"WIN10_5678.BIN: "_s, u"404"_s},
                                                    {u"1234.BIN: "_s, u"500"_s}};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].caption, u"Patch Downloader"_s);
        EXPECT_EQ(boxes[i].text, QString::fromUtf16(kDownloadingFailed));
        EXPECT_EQ(boxes[i].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes[i].detail.startsWith(expected[i].first)) << boxes[i].detail.toStdString();
        EXPECT_TRUE(boxes[i].detail.contains(expected[i].second)) << boxes[i].detail.toStdString();
        EXPECT_TRUE(boxes[i].overStartupWindow);
        EXPECT_FALSE(boxes[i].dialogShown);
    }
    // The failed files kept their copies; the others arrived.
    EXPECT_EQ(test::ReadBytes(LocalCopyPath(m_settings, DatabaseFile::Win10Patches)),
              OldCopy(u"WIN10_5678.BIN"_s));
    // An answered request for a third file shows that the two failures did not hold up the rest.
    EXPECT_NE(test::ReadBytes(LocalCopyPath(m_settings, DatabaseFile::ThirdPartyApps)),
              OldCopy(u"MSTP_5678.BIN"_s));
}

TEST_F(StartupWindowTest, RefreshFetchesAgainWithTheStartupWindowAndReloadsTheMode)
{
    test::BoxAnswerer answerer;
    CPatchwellDlg dialog(m_settings);
    // An undisturbed fetch first, so that real catalogues are there to be listed and give a row
    // count to compare with.
    ASSERT_EQ(dialog.RunStartupFetch(), 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A load is over when its button is enabled again and the engine reports none running. The
    // wait gives false on a timeout, hence the ASSERT around each use.
    const auto idle = [&] {
        return QTest::qWaitFor([&] {
            return dialog.GetDlgItem(kIdLoadFromDb)->isEnabled() && !dialog.engine().LoadRunning();
        });
    };
    QTest::mouseClick(dialog.GetDlgItem(kIdLoadFromDb), Qt::LeftButton);
    ASSERT_TRUE(idle());
    const int rows = dialog.m_listPatches->Model().RowCount();
    // Without rows here, the comparison at the end could pass as 0 against 0.
    ASSERT_GT(rows, 0);

    // The copies are spoilt behind the window's back; the console holds one file back.
    for (const auto& info : DatabaseFiles())
        test::WriteBytes(LocalCopyPath(m_settings, info.id), OldCopy(info.localName));
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/uploaded/AppPolFile/MSTP_1234.BIN", "fault=hang"}});
    // Made after the first load, so that load's resets are not counted and any reset seen belongs
    // to the refresh.
    QSignalSpy resets(&dialog.m_listPatches->Model(), &QAbstractItemModel::modelReset);
    QString heading;
    bool startupShown = false;
    // Queued before the action is triggered, as the trigger blocks for as long as the fetch runs.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] {
            CStartupWnd* startup = dialog.StartupWindow();
            // Equality, where the first test only looks for a name in the text: once the held file
            // is the only one named, the others are through and Cancel skips just this one.
            return startup && startup->isVisible() &&
                   startup->Files()->text() == u"MSTP_1234.BIN"_s;
        }));
        if (CStartupWnd* startup = dialog.StartupWindow()) {
            startupShown = startup->isVisible();
            heading = startup->Heading()->text();
            QTest::mouseClick(startup->CancelButton(), Qt::LeftButton);
        }
    });
    QAction* refresh = nullptr;
    for (QAction* action : dialog.SystemMenu()->actions()) {
        if (action->text() == u"&Refresh catalogues"_s)
            refresh = action;
    }
    ASSERT_NE(refresh, nullptr);
    refresh->trigger(); // returns once the fetch has ended
    EXPECT_TRUE(startupShown);
    EXPECT_TRUE(heading.contains(m_settings.server)) << heading.toStdString();
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'|').toStdString();
    // Fetched again, but for the file held back, which keeps its copy.
    for (const auto& info : DatabaseFiles()) {
        const QByteArray bytes = test::ReadBytes(LocalCopyPath(m_settings, info.id));
        // ThirdPartyUrls is the file held back, MSTP_1234.BIN; cancelling must leave its old bytes
        // whole.
        if (info.id == DatabaseFile::ThirdPartyUrls)
            EXPECT_EQ(bytes, OldCopy(info.localName));
        else
            EXPECT_NE(bytes, OldCopy(info.localName)) << info.localName.toStdString();
    }
    // The mode shown is loaded again from what arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resets.count() > 0; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(dialog.m_listPatches->Model().RowCount(), rows);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.StartupWindow(); }));
}

TEST_F(StartupWindowTest, AFirstStartSetsTheServerInTheWindowAndFetches)
{
    // Starts out empty and gets only a HOME inside the temporary folder, so the settings of the
    // account running the tests play no part.
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, m_folder.path());
    // No --server among the options, so the server is left at its default and can be edited in the
    // dialog.
    const SettingsOrigin origin({u"patchwell"_s, u"--program-folder"_s, m_folder.path(),
                                 u"--plain-folder"_s, m_settings.plainFolder, u"--registry"_s,
                                 m_settings.registryFile, u"--ca-file"_s, m_settings.caFile},
                                environment, m_folder.path());
    const SettingsResult start = origin.Resolve(false);
    ASSERT_TRUE(start.error.isEmpty()) << start.error.toStdString();
    test::BoxAnswerer answerer;
    CPatchwellDlg dialog(start.settings);
    dialog.SetSettingsOrigin(origin);
    QString sourceBefore;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return dialog.StartupWindow() && dialog.StartupWindow()->SettingsButton()->isVisible();
        }));
        // Queued from inside the first callback, because the click below opens a modal dialog and
        // does not return until that is closed.
        QTimer::singleShot(0, [&] {
            CSettingsDlg* settings = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                // The cast gives null for any other modal widget, so the wait goes on until the
                // settings dialog itself is on top.
                settings = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
                return settings != nullptr;
            }));
            // Read before the edit, to record where the value came from at the time the dialog
            // opened.
            sourceBefore = settings->SourceLabel(u"server"_s)->text();
            qobject_cast<QLineEdit*>(settings->Field(u"server"_s))
                ->setText(TestServer::Instance().Authority());
            settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        });
        QTest::mouseClick(dialog.StartupWindow()->SettingsButton(), Qt::LeftButton);
    });
    // The fetch resumes with the server just saved, within the same call, and ends without a
    // failure.
    EXPECT_EQ(dialog.RunStartupFetch(), 0);
    EXPECT_EQ(sourceBefore, u"default"_s);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'|').toStdString();
    EXPECT_EQ(dialog.settings().server, TestServer::Instance().Authority());
    // The one value set, and nothing for what was left alone.
    EXPECT_EQ(test::ReadBytes(m_folder.filePath(u"patchwell.ini"_s)),
              "[Patchwell]\nserver=" + TestServer::Instance().Authority().toUtf8() + '\n');
    for (const auto& info : DatabaseFiles())
        EXPECT_NE(test::ReadBytes(LocalCopyPath(m_settings, info.id)), OldCopy(info.localName))
            << info.localName.toStdString();
}

TEST_F(StartupWindowTest, SettingsSavedFromTheMenuTakeEffectAndTheCatalogueComesBack)
{
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, m_folder.path());
    // This time the server comes as an option, which is what locks its field in the dialog.
    const SettingsOrigin origin({u"patchwell"_s, u"--program-folder"_s, m_folder.path(),
                                 u"--plain-folder"_s, m_settings.plainFolder, u"--registry"_s,
                                 m_settings.registryFile, u"--ca-file"_s, m_settings.caFile,
                                 u"--server"_s, m_settings.server},
                                environment, m_folder.path());
    const SettingsResult start = origin.Resolve(false);
    ASSERT_TRUE(start.error.isEmpty()) << start.error.toStdString();
    test::BoxAnswerer answerer;
    CPatchwellDlg dialog(start.settings);
    dialog.SetSettingsOrigin(origin);
    ASSERT_EQ(dialog.RunStartupFetch(), 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto idle = [&] {
        return QTest::qWaitFor([&] {
            return dialog.GetDlgItem(kIdLoadFromDb)->isEnabled() && !dialog.engine().LoadRunning();
        });
    };
    // Picks the third-party list so that there is a chosen mode for the dialog to return to after
    // the save.
    QTest::mouseClick(dialog.GetDlgItem(kIdThirdParty), Qt::LeftButton);
    ASSERT_TRUE(idle());
    const int rows = dialog.m_listPatches->Model().RowCount();
    ASSERT_GT(rows, 0);

    QTimer::singleShot(0, [&] {
        CSettingsDlg* settings = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            settings = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
            return settings != nullptr;
        }));
        // The server is the option's: shown, not offered.
        EXPECT_FALSE(settings->Field(u"server"_s)->isEnabled());
        qobject_cast<QSpinBox*>(settings->Field(u"retries"_s))->setValue(3);
        settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    // Watches the list's model and not the engine, since saving puts a new engine in place.
    QSignalSpy resets(&dialog.m_listPatches->Model(), &QAbstractItemModel::modelReset);
    QAction* open = nullptr;
    for (QAction* action : dialog.SystemMenu()->actions()) {
        if (action->text() == u"&Settings..."_s)
            open = action;
    }
    ASSERT_NE(open, nullptr);
    open->trigger();
    // Checked as soon as the trigger returns: the saved value is in force by then, while the
    // listing is still to be waited for.
    EXPECT_EQ(dialog.settings().retries, 3);
    EXPECT_EQ(dialog.settings().server, m_settings.server);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'|').toStdString();
    // The third-party catalogue is listed again, by the new engine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return resets.count() > 0; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(dialog.m_listPatches->Model().RowCount(), rows);
}
