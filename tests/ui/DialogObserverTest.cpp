#include "UiTestSupport.h"

#include "engine/EngineTexts.h"
#include "engine/EventQueue.h"
#include "model/PackageTree.h"
#include "ui/CHoverBtn.h"
#include "ui/CLastRunDlg.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogObserver.h"
#include "ui/PatchListModel.h"
#include "ui/ResourceIds.h"
#include <QCheckBox>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

class DialogObserverTest : public test::ShownDialogTest
{
protected:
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
};

} // namespace

TEST_F(DialogObserverTest, ControlCallsChangeTheControls)
{
    DialogObserver& frontEnd = m_dialog->observer();
    frontEnd.SetText(Control::Status, u"Working"_s);
    frontEnd.SetEnabled(Control::Download, true);
    frontEnd.SetVisible(Control::LoadingLabel, true);
    frontEnd.SetChecked(Control::RadioThirdParty, true);
    frontEnd.AppendRows(NumberedRows::FromLists({Row(1), Row(2)}));
    frontEnd.AppendRows(NumberedRows::FromLists({Row(3)}));
    frontEnd.SetRowChecked(1, true);
    frontEnd.SetRowMark(2, RowMark::Failed);
    frontEnd.AddComboItems(Control::ComboOsVersion,
                           {u"WIN10_22H2"_s, u"2019"_s, u"All"_s, u"all-in-one"_s, u"LTSB_1607"_s});
    frontEnd.SelectComboItem(Control::ComboOsVersion, u"all"_s);

    EXPECT_EQ(frontEnd.RowCount(), 3);
    EXPECT_EQ(frontEnd.Text(Control::Status), u"Working"_s);
    EXPECT_EQ(frontEnd.RowTexts(0), Row(1));
    EXPECT_TRUE(frontEnd.IsRowChecked(1));
    EXPECT_EQ(m_dialog->m_staticStatus->text(), u"Working"_s);
    EXPECT_TRUE(m_dialog->m_btnDownload->isEnabled());
    EXPECT_TRUE(m_dialog->GetDlgItem(kIdLoadingLabel)->isVisible());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(m_dialog->GetDlgItem(kIdThirdParty))->isChecked());
    EXPECT_EQ(m_dialog->m_listPatches->Model().index(2, 4).data(Qt::AccessibleDescriptionRole),
              u"Failed"_s);
    QStringList items;
    for (int i = 0; i < m_dialog->m_comboOsVersion->count(); ++i)
        items.append(m_dialog->m_comboOsVersion->itemText(i));
    EXPECT_EQ(items,
              (QStringList{u"2019"_s, u"All"_s, u"all-in-one"_s, u"LTSB_1607"_s, u"WIN10_22H2"_s}));
    EXPECT_EQ(m_dialog->m_comboOsVersion->currentText(), u"All"_s);

    // Unchecking the checked radio button leaves none checked, as at start.
    frontEnd.SetChecked(Control::RadioThirdParty, false);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(m_dialog->GetDlgItem(kIdThirdParty))->isChecked());
    frontEnd.ClearCombo(Control::ComboOsVersion);
    EXPECT_EQ(m_dialog->m_comboOsVersion->count(), 0);
}

TEST_F(DialogObserverTest, MessageBoxesHaveTheCaptionTheIconAndTheAnswer)
{
    struct Case
    {
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
    };
    const Case cases[] = {
        {QMessageBox::Information, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        {QMessageBox::Information, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const Case& test : cases) {
        test::BoxAnswerer answerer(test.press);
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        answerer.before = [&](QMessageBox& box) {
            title = box.windowTitle();
            icon = box.icon();
        };
        const auto answer =
            m_dialog->observer().Message(u"Downloading Failed"_s, test.icon, test.buttons);
        EXPECT_EQ(title, u"Patch Downloader"_s);
        EXPECT_EQ(answerer.texts, QStringList{u"Downloading Failed"_s});
        EXPECT_EQ(icon, test.icon);
        EXPECT_EQ(answer, test.press);
    }
}

TEST_F(DialogObserverTest, AWorkerNeverWaitsAndABoxHoldsTheEventsAfterIt)
{
    DialogObserver& frontEnd = m_dialog->observer();
    EventQueue events(true);
    const std::uint64_t ticket = events.NewTicket();
    std::atomic<bool> done = false;
    bool doneWhileBoxOpen = false;
    int rowsWhileBoxOpen = -1;
    // Inside the box's own event loop: the worker ends without an answer, and what it
    // reported after the box waits for the box, as it did when workers waited for it.
    test::BoxAnswerer answerer;
    answerer.before = [&](QMessageBox&) {
        doneWhileBoxOpen = QTest::qWaitFor([&] { return done.load(); });
        // Everything the worker posted is queued by now; what this loop would deliver, it
        // delivers here.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        rowsWhileBoxOpen = frontEnd.RowCount();
    };
    std::jthread worker([&] {
        events.RunAsWorker(ticket, [&] {
            events.Post([&] { frontEnd.RowsAdded(NumberedRows::FromLists({Row(1)})); });
            // The "Downloading Failed" box of a failed transfer.
            events.Post([&] {
                frontEnd.TransferFailed({FailureKind::HttpStatus, u"HTTP status 404"_s, false});
            });
            events.Post([&] { frontEnd.RowsAdded(NumberedRows::FromLists({Row(2), Row(3)})); });
        });
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return frontEnd.RowCount() == 3; }));
    EXPECT_EQ(answerer.texts, QStringList{u"Downloading Failed"_s});
    EXPECT_TRUE(doneWhileBoxOpen);
    EXPECT_EQ(rowsWhileBoxOpen, 1);
    EXPECT_EQ(frontEnd.RowTexts(2), Row(3));
    worker.join();
}

TEST_F(DialogObserverTest, AStoppedWorkersUndeliveredEventsAreDropped)
{
    DialogObserver& frontEnd = m_dialog->observer();
    EventQueue events(true);
    const std::uint64_t ticket = events.NewTicket();
    constexpr int kPosted = 200;
    std::atomic<int> posted = 0;
    std::jthread worker([&](std::stop_token stop) {
        events.RunAsWorker(ticket, [&] {
            for (int serial = 1; serial <= kPosted; ++serial) {
                events.Post([&frontEnd, serial] {
                    frontEnd.RowsAdded(NumberedRows::FromLists({Row(serial)}));
                });
                ++posted;
            }
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
            // Posted after the stop: never shown.
            events.Post([&] { frontEnd.SetText(Control::Status, u"late"_s); });
        });
    });
    // This thread serves no event meanwhile: everything the worker posted is still queued.
    while (posted.load() < kPosted)
        std::this_thread::yield();
    // The worker waits for no one: dropping its ticket and joining it comes straight back.
    events.Drop(ticket);
    worker.request_stop();
    worker.join();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_dialog->m_listPatches->GetItemCount(), 0);
    EXPECT_NE(m_dialog->m_staticStatus->text(), u"late"_s);

    // Another worker afterwards is served normally.
    const std::uint64_t next = events.NewTicket();
    std::jthread another([&] {
        events.RunAsWorker(next, [&] {
            events.Post([&] { frontEnd.RowsAdded(NumberedRows::FromLists({Row(1)})); });
        });
    });
    events.WaitFor(next);
    another.join();
    EXPECT_EQ(m_dialog->m_listPatches->GetItemCount(), 1);
}

TEST_F(DialogObserverTest, ProgressIsCoalescedAndEndsOnTheLastValue)
{
    DialogObserver& frontEnd = m_dialog->observer();
    frontEnd.SetVisible(Control::Progress, true);
    QSignalSpy changes(m_dialog->m_progress, &QProgressBar::valueChanged);
    constexpr int kBlocks = 200000;
    frontEnd.SetProgressRange(std::int64_t(kBlocks) * 2048);
    for (int block = 1; block <= kBlocks; ++block) {
        frontEnd.SetProgressPosition(std::int64_t(block) * 2048);
        frontEnd.SetText(Control::ProgressText, u"[%1]"_s.arg(block));
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_dialog->m_progress->value() == m_dialog->m_progress->maximum(); }));
    EXPECT_EQ(m_dialog->m_progress->value(), m_dialog->m_progress->maximum());
    EXPECT_EQ(m_dialog->m_staticProgress->text(), u"[%1]"_s.arg(kBlocks));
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
    const auto disableAll = [&] {
        for (int id : {kIdDownload, kIdCancel, kIdSelectAll, kIdComboOsBit, kIdComboOsVersion,
                       kIdSearch, kIdLoadFromDb, kIdImportDb, kIdThirdParty, kIdDownloadPatches})
            m_dialog->GetDlgItem(id)->setEnabled(false);
    };

    // A load of its own shows the browsing strip and the loading text, and its end
    // enables them and gives the mode buttons back.
    for (const CatalogueKind kind : {CatalogueKind::Windows, CatalogueKind::ThirdParty}) {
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

    // A missing database: its box, Cancel and Download off, the mode buttons back; during
    // the downloaded listing the buttons and the loading text wait for the listing's end.
    test::BoxAnswerer answerer;
    disableAll();
    m_dialog->GetDlgItem(kIdCancel)->setEnabled(true);
    m_dialog->GetDlgItem(kIdLoadingLabel)->show();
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
    observer.LoadEnded(CatalogueKind::Windows, LoadOutcome::DatabaseNotFound);
    EXPECT_EQ(answerer.texts, QStringList(2, u"Database not found"_s));
    for (int id : kModeButtonIds)
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
    EXPECT_FALSE(Enabled(*m_dialog, kIdDownload));
    EXPECT_FALSE(Shown(*m_dialog, kIdLoadingLabel));

    // The import enables the filters and Download (which its Load button turned off), not
    // the mode buttons; a file it cannot read changes nothing (its own problem said why).
    disableAll();
    observer.LoadEnded(CatalogueKind::Imported, LoadOutcome::DatabaseNotFound);
    EXPECT_EQ(answerer.texts.size(), 2);
    EXPECT_FALSE(Enabled(*m_dialog, kIdSearch));
    EXPECT_FALSE(Enabled(*m_dialog, kIdDownload));
    observer.LoadEnded(CatalogueKind::Imported, LoadOutcome::Completed);
    for (int id : {kIdSelectAll, kIdComboOsBit, kIdComboOsVersion, kIdSearch, kIdDownload})
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
    EXPECT_FALSE(Enabled(*m_dialog, kIdLoadFromDb));

    // The filters' choices: "All" chosen in both.
    observer.FacetsCleared();
    observer.FacetsKnown({{u"WIN10_22H2"_s, u"2019"_s}, true});
    EXPECT_EQ(m_dialog->m_comboOsBit->count(), 3);
    EXPECT_EQ(m_dialog->m_comboOsVersion->count(), 3);
    EXPECT_EQ(m_dialog->m_comboOsBit->currentText(), u"All"_s);
    EXPECT_EQ(m_dialog->m_comboOsVersion->itemText(0), u"2019"_s);
    EXPECT_EQ(m_dialog->m_comboOsVersion->currentText(), u"All"_s);
}

TEST_F(DialogObserverTest, ARunLocksTheControlsAndMarksRowsById)
{
    DialogObserver& observer = m_dialog->observer();
    const NumberedRows rows = NumberedRows::FromLists({Row(1), Row(2), Row(3)});
    observer.RowsAdded(rows);
    m_dialog->m_listPatches->SetCheck(0, true);
    m_dialog->m_listPatches->SetCheck(2, true);
    EXPECT_EQ(observer.CheckedIds(), (std::vector<PatchId>{rows.Id(0), rows.Id(2)}));

    observer.DownloadStarted();
    EXPECT_TRUE(Enabled(*m_dialog, kIdPause));
    for (int id : {kIdDownload, kIdSearch, kIdSelectAll, kIdLoadFromDb, kIdDownloadPatches})
        EXPECT_FALSE(Enabled(*m_dialog, id)) << id;

    // The status line names the packages under way.
    observer.PackageStarted(rows.Id(2), rows.Package(2));
    EXPECT_EQ(m_dialog->m_staticStatus->text(), u"Downloading KB3 WIN10_22H2 X64 package..."_s);

    // Sorted by serial, highest first: the marks still find their rows.
    m_dialog->m_listPatches->OnColumnClick(0);
    if (m_dialog->m_listPatches->GetRowTexts(0).value(0) != u"3"_s)
        m_dialog->m_listPatches->OnColumnClick(0);
    ASSERT_EQ(m_dialog->m_listPatches->GetRowTexts(0).value(0), u"3"_s);
    observer.PackageEnded({rows.Id(2), true, false, FailureKind::None, {}, 12288});
    observer.PackageEnded({rows.Id(0), false, false, FailureKind::HttpStatus, u"HTTP 404"_s, 0});
    const PatchListModel& model = m_dialog->m_listPatches->Model();
    const auto mark = [&](int serial) {
        return model.index(model.RowOfSerial(serial), 4).data(Qt::AccessibleDescriptionRole);
    };
    EXPECT_EQ(mark(3), u"Downloaded"_s);
    EXPECT_EQ(mark(1), u"Failed: HTTP 404"_s);
    EXPECT_EQ(model.index(model.RowOfSerial(1), 4).data(Qt::ToolTipRole), u"Failed: HTTP 404"_s);
    EXPECT_FALSE(mark(2).isValid() && !mark(2).toString().isEmpty());

    WalkSummary summary;
    summary.checkedRowSeen = true;
    observer.DownloadEnded(summary);
    EXPECT_TRUE(observer.CheckedIds().empty());
    EXPECT_FALSE(m_dialog->m_checkSelectAll->isChecked());
    EXPECT_FALSE(Enabled(*m_dialog, kIdPause));
    for (int id : {kIdDownload, kIdSearch, kIdSelectAll, kIdLoadFromDb, kIdDownloadPatches})
        EXPECT_TRUE(Enabled(*m_dialog, id)) << id;
}

TEST_F(DialogObserverTest, TheEndOfARunSaysWhatTheWindowAlwaysSaid)
{
    // Nothing checked: the box first, then the controls back; a walk abandoned at a
    // version without "_": the controls back, then its box.
    DialogObserver& observer = m_dialog->observer();
    test::BoxAnswerer answerer;
    bool downloadEnabledAtBox = true;
    answerer.before = [&](QMessageBox&) { downloadEnabledAtBox = Enabled(*m_dialog, kIdDownload); };
    observer.DownloadStarted();
    observer.DownloadEnded({});
    EXPECT_EQ(answerer.texts, QStringList{u"Please select at least one patch to download"_s});
    EXPECT_FALSE(downloadEnabledAtBox);

    observer.DownloadStarted();
    WalkSummary abandoned;
    abandoned.checkedRowSeen = true;
    abandoned.abandoned = true;
    observer.DownloadEnded(abandoned);
    EXPECT_EQ(answerer.texts.value(1), u"Downloading Failed !!!"_s);
    EXPECT_TRUE(downloadEnabledAtBox);

    // A failed write shows on the strip alone; a failed transfer has its box too.
    answerer.texts.clear();
    observer.TransferStarted(100);
    observer.TransferFailed({FailureKind::DiskFull, u"disk full"_s, true});
    EXPECT_TRUE(answerer.texts.isEmpty());
    observer.TransferFailed({FailureKind::Refused, u"connection refused"_s, false});
    EXPECT_EQ(answerer.texts, QStringList{u"Downloading Failed"_s});
}

TEST_F(DialogObserverTest, EachFailureBoxNamesItsPackageAndWhyAndTheHistoryKeepsThem)
{
    DialogObserver& observer = m_dialog->observer();
    const NumberedRows rows = NumberedRows::FromLists({Row(1), Row(2), Row(3)});
    observer.RowsAdded(rows);
    for (int row = 0; row < 3; ++row)
        observer.SetRowChecked(row, true);
    test::BoxAnswerer answerer;
    QStringList details;
    QList<QMessageBox::Icon> icons;
    QStringList captions;
    answerer.before = [&](QMessageBox& box) {
        details.append(box.informativeText());
        icons.append(box.icon());
        captions.append(box.windowTitle());
    };
    observer.DownloadStarted();
    // Two transfers side by side fail; their packages end in the other order.
    observer.PackageStarted(rows.Id(0), rows.Package(0));
    observer.PackageStarted(rows.Id(2), rows.Package(2));
    observer.TransferStarted(100);
    observer.TransferFailed({FailureKind::HttpStatus, u"HTTP status 404"_s, false});
    observer.TransferFailed({FailureKind::Refused, u"connection refused"_s, false});
    EXPECT_TRUE(answerer.texts.isEmpty()); // each box waits for its package's name
    observer.PackageEnded(
        {rows.Id(2), false, false, FailureKind::Refused, u"connection refused"_s, 0});
    observer.PackageEnded({rows.Id(1), true, false, FailureKind::None, {}, 10});
    observer.PackageEnded(
        {rows.Id(0), false, false, FailureKind::HttpStatus, u"HTTP status 404"_s, 0});
    observer.TransferEnded();
    WalkSummary summary;
    summary.checkedRowSeen = true;
    summary.failed = 2;
    observer.DownloadEnded(summary);

    EXPECT_EQ(answerer.texts, (QStringList{u"Downloading Failed"_s, u"Downloading Failed"_s}));
    EXPECT_EQ(captions, (QStringList{u"Patch Downloader"_s, u"Patch Downloader"_s}));
    EXPECT_EQ(icons, (QList<QMessageBox::Icon>{QMessageBox::Critical, QMessageBox::Critical}));
    EXPECT_EQ(details, (QStringList{u"KB3 WIN10_22H2 X64: connection refused"_s,
                                    u"KB1 WIN10_22H2 X64: HTTP status 404"_s}));

    // The list is refilled, the window closed: the reasons stay in the history.
    observer.RowsReset();
    const PackageTree tree(m_folder.path());
    const auto placeOf = [&](qsizetype row) {
        return QDir::toNativeSeparators(
            tree.RelativePath(tree.Target(rows.Record(row)).filePath).value_or(QString()));
    };
    {
        CLastRunDlg lastRun(m_folder.path(), m_dialog.get());
        ASSERT_EQ(lastRun.Runs()->topLevelItemCount(), 1);
        EXPECT_EQ(lastRun.Runs()->topLevelItem(0)->text(1), u"download windows"_s);
        EXPECT_EQ(lastRun.Runs()->topLevelItem(0)->text(2), u"2 packages failed"_s);
        QTreeWidget* list = lastRun.List();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        // In the order the run was planned, by their places in the tree.
        EXPECT_EQ(list->topLevelItem(0)->text(0), placeOf(0));
        EXPECT_EQ(list->topLevelItem(0)->text(1), u"HTTP status 404"_s);
        EXPECT_EQ(list->topLevelItem(1)->text(0), placeOf(2));
        EXPECT_EQ(list->topLevelItem(1)->text(1), u"connection refused"_s);
    }

    // A new run is a new line, shown first; the earlier one is still there to choose.
    observer.SetRowChecked(1, true);
    observer.DownloadStarted();
    observer.PackageEnded({rows.Id(1), true, false, FailureKind::None, {}, 10});
    WalkSummary good;
    good.checkedRowSeen = true;
    good.downloaded = 1;
    good.bytes = 10;
    observer.DownloadEnded(good);
    CLastRunDlg lastRun(m_folder.path(), m_dialog.get());
    ASSERT_EQ(lastRun.Runs()->topLevelItemCount(), 2);
    EXPECT_EQ(lastRun.Runs()->topLevelItem(0)->text(2), u"1 downloaded, "_s + ByteText(10));
    EXPECT_FALSE(lastRun.List()->isVisibleTo(&lastRun));
    lastRun.Runs()->setCurrentItem(lastRun.Runs()->topLevelItem(1));
    EXPECT_EQ(lastRun.List()->topLevelItemCount(), 2);
}
