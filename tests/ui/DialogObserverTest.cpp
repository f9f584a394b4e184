/*
 * Exercises the dialog's observer at two levels: single control calls from worker threads, and the
 * events of loading, transferring and downloading that it turns into sequences of control changes.
 * In the threaded tests this thread runs the event loop to serve the worker, and joins it once an
 * atomic flag is set. The event tests call the observer directly on the user-interface thread and
 * check which controls an event changed. Packages are named by serial number there, so sorting the
 * list must not misplace a mark.
 */
#include "UiTestSupport.h"

#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogObserver.h"
#include "ui/PatchListModel.h"
#include "ui/ResourceIds.h"
#include <QCheckBox>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

class DialogObserverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_dialog = std::make_unique<CPatchwellDlg>(test::TemporarySettings(m_folder));
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    // Keeps the user-interface thread serving calls until the worker is done.
    static void ServeUntilDone(std::jthread& worker, const std::atomic<bool>& done)
    {
        // The event loop runs inside qWaitFor, which is what lets the worker's calls return. A
        // timeout is recorded with EXPECT, so join() is still reached.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        worker.join();
    }

    // The first cell is the serial number, by which the download test finds its rows again after
    // sorting. The last cell, 12288, is the 12 KB shown times 1024.
    static QStringList Row(int serial)
    {
        return {QString::number(serial),
                u"X64"_s,
                u"WIN10_22H2"_s,
                u"KB%1"_s.arg(serial),
                u""_s,
                u"Important"_s,
                u"12 KB"_s,
                u"MS-%1"_s.arg(serial),
                u"text"_s,
                u"https://example.invalid/%1.msu"_s.arg(serial),
                u"12288"_s};
    }

    QTemporaryDir m_folder;
    std::unique_ptr<CPatchwellDlg> m_dialog;
};

} // namespace

TEST_F(DialogObserverTest, WorkerCallsActOnTheUserInterfaceThread)
{
    DialogObserver& frontEnd = m_dialog->observer();
    std::atomic<bool> done = false;
    // None of these start values would pass the checks below, so the getters must really have
    // delivered.
    int rowsSeen = -1;
    QString statusSeen;
    QStringList rowSeen;
    bool checkedSeen = false;
    // Setters come before getters on one thread to test their order: a getter must see what the
    // earlier calls did. Row numbers count from 0, so SetRowChecked(1) concerns Row(2).
    std::jthread worker([&] {
        frontEnd.SetText(Control::Status, u"Working"_s);
        frontEnd.SetEnabled(Control::Download, true);
        frontEnd.SetVisible(Control::LoadingLabel, true);
        frontEnd.SetChecked(Control::RadioThirdParty, true);
        frontEnd.AppendRows({Row(1), Row(2)});
        frontEnd.AppendRows({Row(3)});
        frontEnd.SetRowChecked(1, true);
        frontEnd.SetRowMark(2, RowMark::Failed);
        frontEnd.AddComboItems(Control::ComboOsVersion, {u"WIN10_22H2"_s, u"2019"_s, u"All"_s,
                                                         u"all-in-one"_s, u"LTSB_1607"_s});
        frontEnd.SelectComboItem(Control::ComboOsVersion, u"all"_s);
        rowsSeen = frontEnd.RowCount();
        statusSeen = frontEnd.Text(Control::Status);
        rowSeen = frontEnd.RowTexts(0);
        checkedSeen = frontEnd.IsRowChecked(1);
        done = true;
    });
    // After the join the plain locals written by the worker can be read without a lock.
    ServeUntilDone(worker, done);

    EXPECT_EQ(rowsSeen, 3);
    EXPECT_EQ(statusSeen, u"Working"_s);
    EXPECT_EQ(rowSeen, Row(1));
    EXPECT_TRUE(checkedSeen);
    EXPECT_EQ(m_dialog->m_staticStatus->text(), u"Working"_s);
    EXPECT_TRUE(m_dialog->m_btnDownload->isEnabled());
    EXPECT_TRUE(m_dialog->GetDlgItem(kIdLoadingLabel)->isVisible());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(m_dialog->GetDlgItem(kIdThirdParty))->isChecked());
    EXPECT_EQ(m_dialog->m_listPatches->Model().index(2, 4).data(Qt::AccessibleDescriptionRole),
              u"Failed"_s);
    QStringList items;
    for (int i = 0; i < m_dialog->m_comboOsVersion->count(); ++i)
        items.append(m_dialog->m_comboOsVersion->itemText(i));
    // The names were added in another order and must come out sorted without regard to case, which
    // puts all-in-one between All and LTSB_1607.
    EXPECT_EQ(items,
              (QStringList{u"2019"_s, u"All"_s, u"all-in-one"_s, u"LTSB_1607"_s, u"WIN10_22H2"_s}));
    EXPECT_EQ(m_dialog->m_comboOsVersion->currentText(), u"All"_s);

    // Unchecking the checked radio button leaves none checked, as at start.
    frontEnd.SetChecked(Control::RadioThirdParty, false);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(m_dialog->GetDlgItem(kIdThirdParty))->isChecked());
    frontEnd.ClearCombo(Control::ComboOsVersion);
    EXPECT_EQ(m_dialog->m_comboOsVersion->count(), 0);
}

TEST_F(DialogObserverTest, MessageBoxFromAWorkerWaitsForTheAnswer)
{
    // Pairs the request with the button the timer presses, the answer the worker must get and the
    // icon Qt must show; an Error request appears as Critical.
    struct Case
    {
        MessageIcon icon;
        MessageButtons buttons;
        QMessageBox::StandardButton press;
        MessageAnswer answer;
        QMessageBox::Icon shown;
    };
    const Case cases[] = {
        {MessageIcon::Information, MessageButtons::YesNo, QMessageBox::Yes, MessageAnswer::Yes,
         QMessageBox::Information},
        {MessageIcon::Information, MessageButtons::YesNo, QMessageBox::No, MessageAnswer::No,
         QMessageBox::Information},
        {MessageIcon::Error, MessageButtons::Ok, QMessageBox::Ok, MessageAnswer::Ok,
         QMessageBox::Critical},
    };
    for (const Case& test : cases) {
        std::atomic<bool> done = false;
        MessageAnswer answer{};
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool waitedForAnswer = false;
        // The box runs its own event loop: answer it from a timer inside that loop.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            // The box opens on this thread, nested inside the wait of ServeUntilDone, so the test
            // body cannot go on to press a button itself.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answerer.stop();
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            waitedForAnswer = !done.load();
            box->button(test.press)->click();
        });
        answerer.start(10);
        std::jthread worker([&] {
            answer = m_dialog->observer().Message(u"Downloading Failed"_s, test.icon, test.buttons);
            done = true;
        });
        ServeUntilDone(worker, done);
        // The caller passes no title, so the dialog's side has to supply it.
        EXPECT_EQ(title, u"Patch Downloader"_s);
        EXPECT_EQ(text, u"Downloading Failed"_s);
        EXPECT_EQ(icon, test.shown);
        EXPECT_TRUE(waitedForAnswer);
        EXPECT_EQ(answer, test.answer);
    }
}

TEST_F(DialogObserverTest, StoppingAWorkerNeverDeadlocksAndDropsItsLateCalls)
{
    DialogObserver& frontEnd = m_dialog->observer();
    std::atomic<int> calls = 0;
    std::jthread worker([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            frontEnd.AppendRows({Row(calls + 1)});
            // Raised after the append has returned, so a count above 5 shows that the worker was
            // really being served.
            ++calls;
        }
        // Calls after the stop are dropped at once.
        frontEnd.AppendRows({Row(999)});
        frontEnd.SetText(Control::Status, u"late"_s);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls.load() > 5; }));
    // The worker is blocked waiting for this thread, or about to be, which does not serve
    // it: the stop must still come back.
    frontEnd.StopWorker(worker);
    EXPECT_FALSE(worker.joinable());
    const int rows = m_dialog->m_listPatches->GetItemCount();
    // A call queued before the stop must not land afterwards.
    QCoreApplication::sendPostedEvents();
    // Together with the line before, this delivers what is still queued, without waiting a fixed
    // time.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_dialog->m_listPatches->GetItemCount(), rows);
    // The append cut off by the stop is counted but may not have landed. Row 999 is not counted,
    // so it could push the rows above the calls.
    EXPECT_LE(rows, calls.load());
    EXPECT_NE(m_dialog->m_staticStatus->text(), u"late"_s);

    // Another worker afterwards is served normally.
    std::atomic<bool> done = false;
    std::jthread next([&] {
        frontEnd.SetText(Control::Status, u"next"_s);
        done = true;
    });
    ServeUntilDone(next, done);
    EXPECT_EQ(m_dialog->m_staticStatus->text(), u"next"_s);
}

TEST_F(DialogObserverTest, ProgressIsCoalescedAndEndsOnTheLastValue)
{
    DialogObserver& frontEnd = m_dialog->observer();
    frontEnd.SetVisible(Control::Progress, true);
    QSignalSpy changes(m_dialog->m_progress, &QProgressBar::valueChanged);
    constexpr int kBlocks = 200000;
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        frontEnd.SetProgressRange(std::int64_t(kBlocks) * 2048);
        for (int block = 1; block <= kBlocks; ++block) {
            frontEnd.SetProgressPosition(std::int64_t(block) * 2048);
            frontEnd.SetText(Control::ProgressText, u"[%1]"_s.arg(block));
        }
        done = true;
    });
    ServeUntilDone(worker, done);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_dialog->m_progress->value() == m_dialog->m_progress->maximum(); }));
    // Repeats the condition so that a failure prints both numbers.
    EXPECT_EQ(m_dialog->m_progress->value(), m_dialog->m_progress->maximum());
    EXPECT_EQ(m_dialog->m_staticProgress->text(), u"[%1]"_s.arg(kBlocks));
    // At most 1999 changes for 200000 calls, so most positions must be skipped, while the last one
    // must not be.
    EXPECT_LT(changes.count(), kBlocks / 100);

    // Sizes beyond 32 bits still fill the bar in proportion.
    const std::int64_t big = std::int64_t(10) << 30;
    frontEnd.SetProgressRange(big);
    frontEnd.SetProgressPosition(big / 2);
    m_dialog->observer().FlushProgress();
    EXPECT_NEAR(double(m_dialog->m_progress->value()) / m_dialog->m_progress->maximum(), 0.5,
                0.001);
}

TEST_F(DialogObserverTest, UnknownSizeShowsAnEmptyBarNotABusyOne)
{
    DialogObserver& frontEnd = m_dialog->observer();
    QProgressBar* bar = m_dialog->m_progress;
    // A size of 0 stands for unknown. The 4096 bytes reported next have no whole to be measured
    // against and must leave the bar at its minimum.
    frontEnd.TransferStarted(0);
    frontEnd.TransferProgress(4096, 0);
    frontEnd.FlushProgress();
    EXPECT_TRUE(bar->isVisible());
    // A range of 0..0 is Qt's busy animation.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->minimum());
    frontEnd.TransferEnded();

    // The next transfer with a size fills in proportion again.
    frontEnd.TransferStarted(8192);
    frontEnd.TransferProgress(4096, 8192);
    frontEnd.FlushProgress();
    // 4096 of 8192 is 0.5; the tolerance allows for rounding to whole steps of the bar.
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 0.001);
    frontEnd.TransferEnded();
}

namespace {

// isHidden() looks at the widget's own state, while isVisible() would also depend on its parents
// being shown.
bool Shown(CPatchwellDlg& dialog, int id)
{
    return !dialog.GetDlgItem(id)->isHidden();
}

bool Enabled(CPatchwellDlg& dialog, int id)
{
    return dialog.GetDlgItem(id)->isEnabled();
}

// The buttons a finished load gives back together, except an import, which leaves them alone.
constexpr int kModeButtonIds[] = {kIdLoadFromDb, kIdImportDb, kIdThirdParty, kIdDownloadPatches};

} // namespace

TEST_F(DialogObserverTest, LoadEventsBecomeTheControlSequences)
{
    DialogObserver& observer = m_dialog->observer();
    // Gives a known start, so that a control found enabled later was enabled by the event and not
    // left over from the step before.
    const auto disableAll = [&] {
        for (int id : {kIdDownload, kIdCancel, kIdSelectAll, kIdComboOsBit, kIdComboOsVersion,
                       kIdSearch, kIdLoadFromDb, kIdImportDb, kIdThirdParty, kIdDownloadPatches})
            m_dialog->GetDlgItem(id)->setEnabled(false);
    };

    // A load of its own shows the browsing strip and the loading text, and its end
    // enables them and gives the mode buttons back.
    for (const CatalogueKind kind : {CatalogueKind::Windows, CatalogueKind::ThirdParty}) {
        // Hidden by hand, so that seeing them afterwards is the work of LoadStarted.
        for (int id : {kIdDownload, kIdComboOsBit, kIdSearch, kIdPause, kIdLoad, kIdImportPath,
                       kIdLoadingLabel})
            m_dialog->GetDlgItem(id)->hide();
        disableAll();
        observer.LoadStarted(kind);
        for (int id : {kIdDownload, kIdComboOsBit, kIdSearch, kIdPause, kIdLoad, kIdImportPath,
                       kIdLoadingLabel})
            EXPECT_TRUE(Shown(*m_dialog, id)) << id;
        observer.LoadEnded(kind, LoadOutcome::Completed);
        for (int id : {kIdDownload, kIdSelectAll, kIdComboOsBit, kIdComboOsVersion, kIdSearch})
            EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
        for (int id : kModeButtonIds)
            EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
        EXPECT_FALSE(Shown(*m_dialog, kIdLoadingLabel));
    }

    // A missing database: Cancel and Download off, the mode buttons back; during the
    // downloaded listing the buttons and the loading text wait for the listing's end.
    disableAll();
    // Cancel is switched on by hand, so that the event has something to switch off.
    m_dialog->GetDlgItem(kIdCancel)->setEnabled(true);
    m_dialog->GetDlgItem(kIdLoadingLabel)->show();
    // For this kind the missing database is not the last event. A second LoadEnded with Completed
    // follows and is the one that gives the buttons back.
    observer.LoadEnded(CatalogueKind::Downloaded, LoadOutcome::DatabaseNotFound);
    EXPECT_FALSE(Enabled(*m_dialog, kIdCancel));
    for (int id : kModeButtonIds)
        EXPECT_FALSE(Enabled(*m_dialog, id)) << id;
    EXPECT_TRUE(Shown(*m_dialog, kIdLoadingLabel));
    observer.LoadEnded(CatalogueKind::Downloaded, LoadOutcome::Completed);
    for (int id : kModeButtonIds)
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
    EXPECT_FALSE(Shown(*m_dialog, kIdLoadingLabel));
    EXPECT_FALSE(Enabled(*m_dialog, kIdDownload)); // the listing downloads nothing

    disableAll();
    m_dialog->GetDlgItem(kIdLoadingLabel)->show();
    // For a Windows load the missing database is the end: no Completed follows, so this one call
    // must free the mode buttons and hide the loading text.
    observer.LoadEnded(CatalogueKind::Windows, LoadOutcome::DatabaseNotFound);
    for (int id : kModeButtonIds)
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
    EXPECT_FALSE(Enabled(*m_dialog, kIdDownload));
    EXPECT_FALSE(Shown(*m_dialog, kIdLoadingLabel));

    // The import enables the filters and Download (which its Load button turned off), not
    // the mode buttons; a file it cannot read changes nothing.
    disableAll();
    observer.LoadEnded(CatalogueKind::Imported, LoadOutcome::DatabaseNotFound);
    EXPECT_FALSE(Enabled(*m_dialog, kIdSearch));
    EXPECT_FALSE(Enabled(*m_dialog, kIdDownload));
    observer.LoadEnded(CatalogueKind::Imported, LoadOutcome::Completed);
    for (int id : {kIdSelectAll, kIdComboOsBit, kIdComboOsVersion, kIdSearch, kIdDownload})
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
    EXPECT_FALSE(Enabled(*m_dialog, kIdLoadFromDb));

    // The filters' choices: "All" chosen in both.
    observer.SelectionCleared();
    observer.VersionNamesKnown({u"WIN10_22H2"_s, u"2019"_s, u"All"_s}, true);
    // Only version names were passed in, so the observer supplies the three choices of this filter
    // itself.
    EXPECT_EQ(m_dialog->m_comboOsBit->count(), 3);
    EXPECT_EQ(m_dialog->m_comboOsBit->currentText(), u"All"_s);
    EXPECT_EQ(m_dialog->m_comboOsVersion->itemText(0), u"2019"_s);
    EXPECT_EQ(m_dialog->m_comboOsVersion->currentText(), u"All"_s);
}

TEST_F(DialogObserverTest, ARunLocksTheControlsAndMarksRowsBySerial)
{
    DialogObserver& observer = m_dialog->observer();
    observer.RowsAppended({Row(1), Row(2), Row(3)});
    m_dialog->m_listPatches->SetCheck(0, true);
    m_dialog->m_listPatches->SetCheck(2, true);
    // Serials, not row numbers: rows 0 and 2 hold the serials 1 and 3.
    EXPECT_EQ(observer.CheckedSerials(), (std::vector<int>{1, 3}));

    // From here until DownloadEnded, Pause is on and the other controls checked are off.
    observer.DownloadStarted();
    EXPECT_TRUE(Enabled(*m_dialog, kIdPause));
    for (int id : {kIdDownload, kIdSearch, kIdSelectAll, kIdLoadFromDb, kIdDownloadPatches})
        EXPECT_FALSE(Enabled(*m_dialog, id)) << id;

    // Sorted by serial, highest first: the marks still find their rows.
    m_dialog->m_listPatches->OnColumnClick(0);
    // One click may sort upwards, and a second on the same column turns the order round. The
    // ASSERT then makes sure that serial 3 is in row 0 and serial 1 in row 2, so a mark placed by
    // the old row number would hit the wrong row.
    if (m_dialog->m_listPatches->GetRowTexts(0).value(0) != u"3"_s)
        m_dialog->m_listPatches->OnColumnClick(0);
    ASSERT_EQ(m_dialog->m_listPatches->GetRowTexts(0).value(0), u"3"_s);
    // An empty reason leaves the bare word; a given one follows a colon, as in the mark expected
    // for serial 1.
    observer.PackageEnded(3, RowMark::Downloaded, {});
    observer.PackageEnded(1, RowMark::Failed, u"HTTP 404"_s);
    const PatchListModel& model = m_dialog->m_listPatches->Model();
    // Looks the row up by serial at each call, because the sort has moved the rows.
    const auto mark = [&](int serial) {
        return model.index(model.RowOfSerial(serial), 4).data(Qt::AccessibleDescriptionRole);
    };
    EXPECT_EQ(mark(3), u"Downloaded"_s);
    EXPECT_EQ(mark(1), u"Failed: HTTP 404"_s);
    EXPECT_EQ(model.index(model.RowOfSerial(1), 4).data(Qt::ToolTipRole), u"Failed: HTTP 404"_s);
    // No package with serial 2 ended. Its description may be missing or empty, and both count as
    // unmarked.
    EXPECT_FALSE(mark(2).isValid() && !mark(2).toString().isEmpty());

    // The end of the run also clears the checks and Select all, so the finished packages are not
    // still chosen for the next run.
    observer.DownloadEnded({});
    EXPECT_TRUE(observer.CheckedSerials().empty());
    EXPECT_FALSE(m_dialog->m_checkSelectAll->isChecked());
    EXPECT_FALSE(Enabled(*m_dialog, kIdPause));
    for (int id : {kIdDownload, kIdSearch, kIdSelectAll, kIdLoadFromDb, kIdDownloadPatches})
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
}
