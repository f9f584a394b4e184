/*
 * Calls the dialog's front end from worker threads while the test, on the user-interface thread,
 * runs the event loop that serves them. A worker signals its end through an atomic flag; the test
 * handles events until it is set, joins the thread and then checks the real widgets. The cases
 * cover setters and getters, a blocking message box, stopping a worker that is waiting for this
 * thread, and progress calls merged into few updates.
 */
#include "UiTestSupport.h"

#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogFrontEnd.h"
#include "ui/ResourceIds.h"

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

class DialogFrontEndTest : public ::testing::Test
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
        // Handles events while it waits. A plain join() here would block this thread while the
        // worker waits for it, so the join comes after the worker's last call has returned.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        worker.join();
    }

    // One list row in column order. The last cell is the size in bytes behind the 12 KB shown: 12
    // * 1024 = 12288.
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
    // Declared after the folder, so the dialog is destroyed first, while its folder still exists.
    std::unique_ptr<CPatchwellDlg> m_dialog;
};

} // namespace

TEST_F(DialogFrontEndTest, WorkerCallsActOnTheUserInterfaceThread)
{
    FrontEnd& frontEnd = m_dialog->frontEnd();
    std::atomic<bool> done = false;
    // The start values differ from the expected ones, so a getter that delivered nothing fails the
    // test.
    int rowsSeen = -1;
    QString statusSeen;
    QStringList rowSeen;
    bool checkedSeen = false;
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
        // The lower-case text must select All in spite of the other case, and not all-in-one.
        frontEnd.SelectComboItem(Control::ComboOsVersion, u"all"_s);
        // The getters bring answers back from the other thread and must see the setters called
        // before them: 3 rows after two appends.
        rowsSeen = frontEnd.RowCount();
        statusSeen = frontEnd.Text(Control::Status);
        rowSeen = frontEnd.RowTexts(0);
        checkedSeen = frontEnd.IsRowChecked(1);
        done = true;
    });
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
    // Sorted without regard to case. By character code LTSB_1607 would come before all-in-one.
    EXPECT_EQ(items,
              (QStringList{u"2019"_s, u"All"_s, u"all-in-one"_s, u"LTSB_1607"_s, u"WIN10_22H2"_s}));
    EXPECT_EQ(m_dialog->m_comboOsVersion->currentText(), u"All"_s);

    // Unchecking the checked radio button leaves none checked, as at start.
    frontEnd.SetChecked(Control::RadioThirdParty, false);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(m_dialog->GetDlgItem(kIdThirdParty))->isChecked());
    // Called on the user-interface thread itself, where waiting for that thread to serve the call
    // would never end.
    frontEnd.ClearCombo(Control::ComboOsVersion);
    EXPECT_EQ(m_dialog->m_comboOsVersion->count(), 0);
}

TEST_F(DialogFrontEndTest, MessageBoxFromAWorkerWaitsForTheAnswer)
{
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
        // The first ticks may find no box yet, so the timer repeats every 10 ms until one is
        // active.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The timer is stopped and the box's texts are read before the click, since the click
            // closes the box.
            answerer.stop();
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // The flag is set after ShowMessage returns, so it must still be false while the box
            // is open.
            waitedForAnswer = !done.load();
            box->button(test.press)->click();
        });
        answerer.start(10);
        std::jthread worker([&] {
            answer =
                m_dialog->frontEnd().ShowMessage(u"Downloading Failed"_s, test.icon, test.buttons);
            done = true;
        });
        ServeUntilDone(worker, done);
        EXPECT_EQ(title, u"Patch Downloader"_s);
        EXPECT_EQ(text, u"Downloading Failed"_s);
        EXPECT_EQ(icon, test.shown);
        EXPECT_TRUE(waitedForAnswer);
        EXPECT_EQ(answer, test.answer);
    }
}

TEST_F(DialogFrontEndTest, StoppingAWorkerNeverDeadlocksAndDropsItsLateCalls)
{
    DialogFrontEnd& frontEnd = m_dialog->dialogFrontEnd();
    std::atomic<int> calls = 0;
    std::jthread worker([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            frontEnd.AppendRows({Row(calls + 1)});
            // Counts an append once it has returned, whether it landed or was dropped.
            ++calls;
        }
        // Calls after the stop are dropped at once.
        frontEnd.AppendRows({Row(999)});
        frontEnd.SetText(Control::Status, u"late"_s);
    });
    QTRY_VERIFY(calls.load() > 5);
    // The worker is now blocked waiting for this thread, which does not serve it: the stop
    // must still come back.
    QThread::msleep(20);
    frontEnd.StopWorker(worker);
    // A joined thread is no longer joinable, so this shows that StopWorker waited for the worker's
    // end.
    EXPECT_FALSE(worker.joinable());
    const int rows = m_dialog->m_listPatches->GetItemCount();
    QTest::qWait(50); // a call queued before the stop must not land afterwards
    EXPECT_EQ(m_dialog->m_listPatches->GetItemCount(), rows);
    // An append dropped by the stop is still counted, so there may be fewer rows than calls. Row
    // 999 is not counted and could push the rows above the calls if it landed.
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

TEST_F(DialogFrontEndTest, ProgressIsCoalescedAndEndsOnTheLastValue)
{
    FrontEnd& frontEnd = m_dialog->frontEnd();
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
    // The bar may catch up a little after the worker is done, so this keeps handling events.
    QTRY_COMPARE(m_dialog->m_progress->value(), m_dialog->m_progress->maximum());
    EXPECT_EQ(m_dialog->m_staticProgress->text(), u"[%1]"_s.arg(kBlocks));
    // 200000 positions must cause fewer than 2000 changes of the bar.
    EXPECT_LT(changes.count(), kBlocks / 100);

    // Sizes beyond 32 bits still fill the bar in proportion.
    const std::int64_t big = std::int64_t(10) << 30;
    frontEnd.SetProgressRange(big);
    frontEnd.SetProgressPosition(big / 2);
    // Applies the pending position at once; no event loop runs here to deliver it.
    m_dialog->dialogFrontEnd().FlushProgress();
    EXPECT_NEAR(double(m_dialog->m_progress->value()) / m_dialog->m_progress->maximum(), 0.5,
                0.001);
}
