/*
 * Applies engine events and single-control requests to the main dialog's widgets on the thread
 * this object lives in. On that thread Run does the work at once; from a worker it lists a
 * PendingCall, queues Execute and waits until the call is done or abandoned. m_callMutex guards
 * that list and the stop state, which BeginStop, EndStop and StopAll change. Progress takes
 * another path: values are stored under m_progressMutex, and FlushProgress shows the newest ones
 * after an interval or ahead of the next piece of work. Events with several steps wrap them in
 * RunHere, which makes them one hand-over.
 */
#include "ui/DialogObserver.h"

#include "transfer/FilterChoices.h"

#include "transfer/DownloadFile.h"
#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/PatchListModel.h"
#include "ui/ResourceIds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
const QColor kErrorBar(0xD6, 0x45, 0x41);
}

// Must be constructed on the user-interface thread, because OnUiThread compares against the thread
// this object lives in and the timer fires there. The dialog is held by reference and has to
// outlive the observer.
DialogObserver::DialogObserver(CPatchwellDlg& dialog) : m_dialog(dialog)
{
    // One wait gives one flush; ScheduleProgressFlush starts the timer again when newer progress
    // needs it.
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, &DialogObserver::FlushProgress);
    // ScheduleProgressFlush may read the elapsed time before the first flush, so the clock has to
    // run from the start.
    m_sinceFlush.start();
}

DialogObserver::~DialogObserver()
{
    // Workers still running must not wait on a window that is going away.
    StopAll();
}

bool DialogObserver::OnUiThread() const
{
    return QThread::currentThread() == thread();
}

// Marks the worker as stopping and releases the call it may be waiting in. Both happen under one
// lock, so Run either sees the mark and returns at once, or has already listed its call, which the
// loop then abandons.
void DialogObserver::BeginStop(std::thread::id worker)
{
    std::lock_guard lock(m_callMutex);
    m_stoppingWorkers.push_back(worker);
    for (const auto& call : m_pending) {
        if (call->caller == worker)
            call->abandoned = true;
    }
    // The queued lambda still holds a call that leaves the list here; Execute finds the mark in it
    // and returns without running the work.
    std::erase_if(m_pending, [](const auto& call) { return call->abandoned; });
    m_callFinished.notify_all();
}

// Takes out one entry, so two BeginStop calls for the same id need two EndStop calls. An id that
// is not listed is ignored.
void DialogObserver::EndStop(std::thread::id worker)
{
    std::lock_guard lock(m_callMutex);
    const auto found = std::find(m_stoppingWorkers.begin(), m_stoppingWorkers.end(), worker);
    if (found != m_stoppingWorkers.end())
        m_stoppingWorkers.erase(found);
}

// Nothing sets m_stopAll back, so calls that workers hand over through Run are refused for the
// rest of this object's life, while calls made on the user-interface thread still run. No worker
// is joined here.
void DialogObserver::StopAll()
{
    std::lock_guard lock(m_callMutex);
    m_stopAll = true;
    for (const auto& call : m_pending)
        call->abandoned = true;
    m_pending.clear();
    m_callFinished.notify_all();
}

void DialogObserver::StopWorker(std::jthread& worker)
{
    // A thread object that was never started, or was joined before, has nothing to wait for.
    if (!worker.joinable())
        return;
    // Read before the join, since a joined thread object reports only the empty id.
    const std::thread::id id = worker.get_id();
    // Has to come before the join: a worker waiting in Run needs this thread to go on, and this
    // thread would be waiting in join for the worker.
    BeginStop(id);
    worker.request_stop();
    worker.join();
    // The system may give an ended thread's id to a new thread, so an entry left behind could
    // silence a later worker.
    EndStop(id);
}

// Runs on the user-interface thread when the event queue reaches the call, which can be after a
// stop has abandoned it.
void DialogObserver::Execute(const std::shared_ptr<PendingCall>& call)
{
    {
        // The lock is let go before the work runs. The work may open a message box, whose event
        // loop can handle a stop or another queued call, and both of those take this mutex.
        std::lock_guard lock(m_callMutex);
        if (call->abandoned)
            return;
    }
    // Progress reported before this call appears ahead of the call's own change, which keeps the
    // worker's order on the screen.
    FlushProgress();
    call->work();
    // The waiting workers share one condition variable, so all are woken and each checks its own
    // call. If a stop abandoned this call while its work was running, the erase finds nothing and
    // the worker no longer needs the result.
    std::lock_guard lock(m_callMutex);
    call->done = true;
    std::erase(m_pending, call);
    m_callFinished.notify_all();
}

template <class Result> Result DialogObserver::Run(std::function<Result()> work, Result dropped)
{
    // Waiting for a queued call here would block the very thread that has to run it, so the work
    // runs directly. Calls nested inside work already handed over take this path too, and it does
    // not look at the stop marks.
    if (OnUiThread()) {
        FlushProgress();
        return work();
    }
    // The result is shared with the work rather than kept on the worker's stack: after a stop the
    // worker may return while the work, such as an open message box, is still to write its answer.
    auto result = std::make_shared<Result>(dropped);
    auto call = std::make_shared<PendingCall>();
    call->work = [result, work = std::move(work)] { *result = work(); };
    call->caller = std::this_thread::get_id();
    {
        // The check and the listing share one lock. Were a stop able to slip in between, the call
        // would be listed after BeginStop had gone through the list, and the worker would wait for
        // a thread that is joining it.
        std::lock_guard lock(m_callMutex);
        const bool stopping =
            m_stopAll || std::find(m_stoppingWorkers.begin(), m_stoppingWorkers.end(),
                                   call->caller) != m_stoppingWorkers.end();
        if (stopping)
            return dropped;
        m_pending.push_back(call);
    }
    // One queued call to the user-interface thread; the worker waits for its end (or for
    // a stop, which drops it).
    QMetaObject::invokeMethod(
        this, [this, call] { Execute(call); }, Qt::QueuedConnection);
    // The wait releases the lock while it sleeps and holds it again on return. Execute sets done
    // only after the work has stored its result, so a finished call has a complete value to copy.
    std::unique_lock lock(m_callMutex);
    m_callFinished.wait(lock, [&] { return call->done || call->abandoned; });
    return call->done ? *result : dropped;
}

// Work without a result borrows the bool version, so both share one way of waiting and dropping.
// The true and the false are not looked at.
void DialogObserver::Run(std::function<void()> work)
{
    Run<bool>(
        [work = std::move(work)] {
            work();
            return true;
        },
        false);
}

// Looks the widget up anew at each call, so no pointer is cached here. A value without a case
// gives null; the methods of this class test for it or pass it to qobject_cast, which accepts
// null.
QWidget* DialogObserver::Widget(Control control) const
{
    switch (control) {
    case Control::Download:
        return m_dialog.GetDlgItem(kIdDownload);
    case Control::Pause:
        return m_dialog.GetDlgItem(kIdPause);
    case Control::Cancel:
        return m_dialog.GetDlgItem(kIdCancel);
    case Control::Status:
        return m_dialog.GetDlgItem(kIdStatus);
    case Control::Progress:
        return m_dialog.GetDlgItem(kIdProgress);
    case Control::ProgressText:
        return m_dialog.GetDlgItem(kIdProgressText);
    case Control::ComboOsBit:
        return m_dialog.GetDlgItem(kIdComboOsBit);
    case Control::ComboOsVersion:
        return m_dialog.GetDlgItem(kIdComboOsVersion);
    case Control::Search:
        return m_dialog.GetDlgItem(kIdSearch);
    case Control::SelectAll:
        return m_dialog.GetDlgItem(kIdSelectAll);
    case Control::LoadingLabel:
        return m_dialog.GetDlgItem(kIdLoadingLabel);
    case Control::ImportPath:
        return m_dialog.GetDlgItem(kIdImportPath);
    case Control::Browse:
        return m_dialog.GetDlgItem(kIdBrowse);
    case Control::Load:
        return m_dialog.GetDlgItem(kIdLoad);
    case Control::SelectFileLabel:
        return m_dialog.GetDlgItem(kIdSelectFileLabel);
    case Control::OsVersionLabel:
        return m_dialog.GetDlgItem(kIdOsVersionLabel);
    case Control::OsBitLabel:
        return m_dialog.GetDlgItem(kIdOsBitLabel);
    case Control::RadioLoadFromDb:
        return m_dialog.GetDlgItem(kIdLoadFromDb);
    case Control::RadioImportDb:
        return m_dialog.GetDlgItem(kIdImportDb);
    case Control::RadioThirdParty:
        return m_dialog.GetDlgItem(kIdThirdParty);
    case Control::RadioDownloadPatches:
        return m_dialog.GetDlgItem(kIdDownloadPatches);
    case Control::List:
        return m_dialog.GetDlgItem(kIdList);
    }
    return nullptr;
}

// Null both for a missing control and for one that is not a combo box, so a single test in the
// caller covers both.
QComboBox* DialogObserver::Combo(Control control) const
{
    return qobject_cast<QComboBox*>(Widget(control));
}

void DialogObserver::SetVisible(Control control, bool visible)
{
    Run([=, this] {
        if (QWidget* widget = Widget(control))
            widget->setVisible(visible);
    });
}

void DialogObserver::SetEnabled(Control control, bool enabled)
{
    Run([=, this] {
        if (QWidget* widget = Widget(control))
            widget->setEnabled(enabled);
    });
}

// Progress text is only stored, so a worker goes on without waiting and a newer text replaces one
// not yet shown. Any other text is copied into the work, where the widget's class decides which
// setter receives it; a widget of another class stays unchanged.
void DialogObserver::SetText(Control control, const QString& text)
{
    if (control == Control::ProgressText) {
        {
            std::lock_guard lock(m_progressMutex);
            m_pendingProgressText = text;
        }
        ScheduleProgressFlush();
        return;
    }
    Run([=, this] {
        QWidget* widget = Widget(control);
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setEditText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(text);
    });
}

// Run flushes pending progress before the lookup, so ProgressText too gives the latest text
// stored. The answer is empty for a missing control, for a widget of another class and for a
// dropped call.
QString DialogObserver::Text(Control control)
{
    return Run<QString>(
        [=, this]() -> QString {
            QWidget* widget = Widget(control);
            if (auto* label = qobject_cast<QLabel*>(widget))
                return label->text();
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                return edit->text();
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                return combo->currentText();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                return button->text();
            return {};
        },
        QString());
}

void DialogObserver::SetChecked(Control control, bool checked)
{
    Run([=, this] {
        auto* button = qobject_cast<QAbstractButton*>(Widget(control));
        if (!button)
            return;
        // An exclusive radio button cannot be unchecked directly.
        const bool exclusive = button->autoExclusive();
        // The exclusive setting is lifted just for this one change and put back below, so the
        // button goes on excluding its neighbours afterwards.
        if (!checked && exclusive)
            button->setAutoExclusive(false);
        button->setChecked(checked);
        if (!checked && exclusive)
            button->setAutoExclusive(true);
    });
}

void DialogObserver::SetProgressRange(std::int64_t maximum)
{
    Run([=, this] {
        constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
        // A range of 0..0 would make the bar a busy animation; an unknown size shows an
        // empty bar, and the text beside it counts what arrives.
        const std::int64_t top = std::max<std::int64_t>(0, maximum);
        // A negative maximum was raised to 0 above, so it counts as unknown just as 0 does. This
        // field and the divisor need no lock: they are written here and read in FlushProgress,
        // both on the user-interface thread.
        m_progressSizeUnknown = top == 0;
        // The bar counts in int, so larger sizes are scaled down. For 3,000,000,000 the division
        // by 2,147,483,647 gives 1, the divisor becomes 2 and the bar's top 1,500,000,000.
        // FlushProgress divides positions by the same number.
        m_progressDivisor = top > kIntMax ? top / kIntMax + 1 : 1;
        // The top is at least 1, so a size of 0 gives the range 0..1.
        m_dialog.m_progress->setRange(0, std::max(1, static_cast<int>(top / m_progressDivisor)));
        if (m_progressSizeUnknown)
            m_dialog.m_progress->setValue(0);
    });
}

// The position is stored unscaled and divided only when it is shown, with the divisor valid at
// that moment. The range for a transfer therefore has to be set before its positions.
void DialogObserver::SetProgressPosition(std::int64_t position)
{
    {
        std::lock_guard lock(m_progressMutex);
        m_pendingPosition = position;
    }
    ScheduleProgressFlush();
}

// Decides when stored progress is shown: at once if the interval since the last flush has passed,
// otherwise when the timer ends. The caller must have stored its value first, because a flush may
// happen inside this call.
void DialogObserver::ScheduleProgressFlush()
{
    if (OnUiThread()) {
        // With 10 ms gone since the last flush, the timer is started for 33 - 10 = 23 ms. A timer
        // already running is left alone, since restarting it at each report would keep putting the
        // flush off.
        if (m_sinceFlush.elapsed() >= kProgressIntervalMs)
            FlushProgress();
        else if (!m_progressTimer.isActive())
            m_progressTimer.start(kProgressIntervalMs - static_cast<int>(m_sinceFlush.elapsed()));
        return;
    }
    // A worker reports per block: only the first report since the last flush costs a
    // queued call; the others just replace the stored value.
    if (m_flushScheduled.exchange(true))
        return;
    // The timer and the clock belong to the user-interface thread, so the choice between flushing
    // and waiting is made there. m_flushScheduled stays true while the timer runs, and workers
    // queue nothing more until FlushProgress clears it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const qint64 since = m_sinceFlush.elapsed();
            if (since >= kProgressIntervalMs)
                FlushProgress();
            else if (!m_progressTimer.isActive())
                m_progressTimer.start(kProgressIntervalMs - static_cast<int>(since));
        },
        Qt::QueuedConnection);
}

// Shows the newest stored position and text, if there are any. It sets widgets and stops the
// timer, so it has to run on the user-interface thread.
void DialogObserver::FlushProgress()
{
    std::optional<std::int64_t> position;
    std::optional<QString> text;
    {
        std::lock_guard lock(m_progressMutex);
        // Cleared under the lock that guards the values: a report stored after this block finds
        // the flag false and queues a flush of its own, so it still reaches the screen.
        m_flushScheduled = false;
        // The locals start empty, so each swap takes the value and leaves nothing pending. The
        // widgets are set after the lock is released, and a reporting worker waits for no more
        // than these swaps.
        position.swap(m_pendingPosition);
        text.swap(m_pendingProgressText);
    }
    // This flush has done what the timer was waiting to do. The next interval counts from here,
    // even when nothing was pending.
    m_progressTimer.stop();
    m_sinceFlush.restart();
    // With a divisor of 2, position 1,000,000,001 is shown as 500,000,000.
    if (position)
        m_dialog.m_progress->setValue(
            m_progressSizeUnknown ? 0 : static_cast<int>(*position / m_progressDivisor));
    if (text)
        m_dialog.m_staticProgress->setText(*text);
}

// The error state is just another highlight colour in the bar's palette. Any other state takes the
// colour from the dialog's palette again, so no earlier colour has to be remembered.
void DialogObserver::SetProgressState(ProgressState state)
{
    Run([=, this] {
        QPalette palette = m_dialog.m_progress->palette();
        palette.setColor(QPalette::Highlight, state == ProgressState::Error
                                                  ? kErrorBar
                                                  : m_dialog.palette().color(QPalette::Highlight));
        m_dialog.m_progress->setPalette(palette);
    });
}

// The rows are read in place, not copied: a worker waits until its call has run or was
// dropped, and a call is dropped only by the user-interface thread, never while it runs
// (adding rows opens no event loop).
void DialogObserver::AppendRows(const std::vector<QStringList>& rows)
{
    Run([&rows, this] { m_dialog.m_listPatches->AddRows(rows); });
}

void DialogObserver::AppendNumberedRows(const NumberedRows& rows)
{
    Run([&rows, this] { m_dialog.m_listPatches->AddRows(rows); });
}

void DialogObserver::RemoveAllRows()
{
    Run([this] { m_dialog.m_listPatches->RemoveAllRows(); });
}

// A dropped call gives 0, so a stopping worker that loops over the rows finds none.
int DialogObserver::RowCount()
{
    return Run<int>([this] { return m_dialog.m_listPatches->GetItemCount(); }, 0);
}

QStringList DialogObserver::RowTexts(int row)
{
    return Run<QStringList>([=, this] { return m_dialog.m_listPatches->GetRowTexts(row); },
                            QStringList());
}

// A dropped call gives false, the same answer as for an unchecked row.
bool DialogObserver::IsRowChecked(int row)
{
    return Run<bool>([=, this] { return m_dialog.m_listPatches->GetCheck(row); }, false);
}

void DialogObserver::SetRowChecked(int row, bool checked)
{
    Run([=, this] { m_dialog.m_listPatches->SetCheck(row, checked); });
}

void DialogObserver::SetRowMark(int row, RowMark mark)
{
    Run([=, this] { m_dialog.m_listPatches->SetRowMark(row, mark); });
}

void DialogObserver::ClearCombo(Control combo)
{
    Run([=, this] {
        if (QComboBox* box = Combo(combo)) {
            box->clear();
            box->clearEditText();
        }
    });
}

void DialogObserver::AddComboItems(Control combo, const QStringList& items)
{
    Run([=, this] {
        QComboBox* box = Combo(combo);
        if (!box)
            return;
        // The combos keep their items in alphabetical order, letter case aside; an item
        // goes after those that compare equal to it.
        for (const QString& item : items) {
            // Binary search for the first item that sorts after the new one; it relies on the
            // items already being in this order. With "All" and "x64" present, "x86" is compared
            // with index 1, low becomes 2 and the item goes to the end. In an empty box low stays
            // 0.
            int low = 0;
            int high = box->count();
            while (low < high) {
                const int middle = (low + high) / 2;
                if (QString::compare(box->itemText(middle), item, Qt::CaseInsensitive) <= 0)
                    low = middle + 1;
                else
                    high = middle;
            }
            box->insertItem(low, item);
        }
    });
}

// Takes the first item that starts with the prefix, letter case aside. Without a match the present
// choice stays as it is.
void DialogObserver::SelectComboItem(Control combo, const QString& prefix)
{
    Run([=, this] {
        QComboBox* box = Combo(combo);
        if (!box)
            return;
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
                box->setCurrentIndex(i);
                return;
            }
        }
    });
}

MessageAnswer DialogObserver::Message(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    // What a worker gets when its call is dropped. A question that was never answered counts as
    // No, so the worker does not go on as if the user had agreed.
    const MessageAnswer dropped =
        buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    return Run<MessageAnswer>(
        [=, this] {
            QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical
                                                       : QMessageBox::Information,
                            QString::fromUtf16(CPatchwellDlg::kMessageCaption), text,
                            buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                             : QMessageBox::Ok,
                            &m_dialog);
            // The box runs its own event loop until it is closed, so the progress timer, other
            // queued calls and a stop can be handled while this work is still under way.
            const int answer = box.exec();
            // Any result other than Yes counts as No.
            if (buttons == MessageButtons::YesNo)
                return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
            return MessageAnswer::Ok;
        },
        dropped);
}

namespace {

// What a load leaves on screen at its start: the browsing strip and the loading text, in
// the order each catalogue shows them.
constexpr Control kShownByWindowsLoad[] = {
    Control::Download,   Control::ComboOsBit,     Control::ComboOsVersion, Control::Search,
    Control::SelectAll,  Control::Pause,          Control::Load,           Control::Browse,
    Control::ImportPath, Control::OsVersionLabel, Control::OsBitLabel,     Control::LoadingLabel};
// The same twelve controls as in the Windows list, with the loading label first instead of last.
constexpr Control kShownByThirdPartyLoad[] = {
    Control::LoadingLabel, Control::Download,   Control::ComboOsBit,     Control::ComboOsVersion,
    Control::Search,       Control::SelectAll,  Control::Pause,          Control::Load,
    Control::Browse,       Control::ImportPath, Control::OsVersionLabel, Control::OsBitLabel};

} // namespace

// Groups several control calls into one hand-over. Inside the work the nested calls are already on
// the user-interface thread and act directly, so a worker waits once, and a stop that comes before
// the work starts drops the whole group.
void DialogObserver::RunHere(std::function<void()> work)
{
    Run(std::move(work));
}

// Only makes controls visible and leaves their enabled state alone. Kinds other than Windows and
// ThirdParty change nothing here.
void DialogObserver::LoadStarted(CatalogueKind kind)
{
    RunHere([=, this] {
        if (kind == CatalogueKind::Windows) {
            for (Control control : kShownByWindowsLoad)
                SetVisible(control, true);
        } else if (kind == CatalogueKind::ThirdParty) {
            for (Control control : kShownByThirdPartyLoad)
                SetVisible(control, true);
        }
    });
}

// Brings the controls back according to how the load ended. The order of the tests matters: a
// stopped load is sorted out first, then the imported catalogue with its own rules, and what
// reaches the last block has neither missed its database nor failed to start.
void DialogObserver::LoadEnded(CatalogueKind kind, LoadOutcome outcome)
{
    RunHere([=, this] {
        const auto enable = [this](std::initializer_list<Control> controls, bool enabled) {
            for (Control control : controls)
                SetEnabled(control, enabled);
        };
        // A stopped load leaves the controls as they are.
        if (outcome == LoadOutcome::Stopped)
            return;
        // For an imported catalogue the mode buttons are not touched on either path. A missing
        // database changes nothing at all; any other outcome opens the filters and Download.
        if (kind == CatalogueKind::Imported) {
            if (outcome == LoadOutcome::DatabaseNotFound)
                return;
            enable({Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                    Control::Search, Control::Download},
                   true);
            SetVisible(Control::LoadingLabel, false);
            return;
        }
        if (outcome == LoadOutcome::DatabaseNotFound) {
            enable({Control::Cancel, Control::Download}, false);
            // During the downloaded listing the loading text and the mode buttons wait for
            // the listing's end: a second load would fill the list beside it.
            if (kind == CatalogueKind::Downloaded)
                return;
            SetVisible(Control::LoadingLabel, false);
            enable({Control::RadioImportDb, Control::RadioThirdParty, Control::RadioDownloadPatches,
                    Control::RadioLoadFromDb},
                   true);
            return;
        }
        // No rows came from this load, so the filters and Download keep their state and only the
        // mode buttons come back for another choice.
        if (outcome == LoadOutcome::NotStarted) {
            SetVisible(Control::LoadingLabel, false);
            enable({Control::RadioLoadFromDb, Control::RadioImportDb, Control::RadioThirdParty,
                    Control::RadioDownloadPatches},
                   true);
            return;
        }
        // After a downloaded listing the filters and Download keep their state; the loading text
        // and the mode buttons are handled as for the other kinds.
        if (kind != CatalogueKind::Downloaded)
            enable({Control::SelectAll, Control::ComboOsBit, Control::ComboOsVersion,
                    Control::Search, Control::Download},
                   true);
        SetVisible(Control::LoadingLabel, false);
        enable({Control::RadioImportDb, Control::RadioThirdParty, Control::RadioLoadFromDb,
                Control::RadioDownloadPatches},
               true);
    });
}

void DialogObserver::RowsReset()
{
    RemoveAllRows();
}

void DialogObserver::RowsAppended(const std::vector<QStringList>& rows)
{
    AppendRows(rows);
}

void DialogObserver::NumberedRowsAppended(const NumberedRows& rows)
{
    AppendNumberedRows(rows);
}

void DialogObserver::SelectionCleared()
{
    RunHere([this] {
        ClearCombo(Control::ComboOsBit);
        ClearCombo(Control::ComboOsVersion);
    });
}

// The names are added to whatever the combos already hold, so SelectionCleared has to come first
// when the lists are to start afresh. The bit combo is filled only if bitChoices is set.
void DialogObserver::VersionNamesKnown(const QStringList& names, bool bitChoices)
{
    RunHere([=, this] {
        if (bitChoices) {
            AddComboItems(Control::ComboOsBit, BitChoices());
            SelectComboItem(Control::ComboOsBit, u"All"_s);
        }
        AddComboItems(Control::ComboOsVersion, names);
        SelectComboItem(Control::ComboOsVersion, u"All"_s);
    });
}

void DialogObserver::EnableControls(bool enable)
{
    RunHere([=, this] {
        // Download comes last: once it can be pressed again, this run changes nothing more
        // that a second run would see.
        for (Control control :
             {Control::ComboOsBit, Control::ComboOsVersion, Control::Search, Control::SelectAll,
              Control::Load, Control::Browse, Control::ImportPath, Control::RadioLoadFromDb,
              Control::RadioImportDb, Control::RadioThirdParty, Control::RadioDownloadPatches})
            SetEnabled(control, enable);
        SetEnabled(Control::Pause, !enable);
        SetEnabled(Control::Download, enable);
    });
}

void DialogObserver::UncheckAllRows()
{
    RunHere([this] {
        const int rows = RowCount();
        for (int row = 0; row < rows; ++row) {
            // Unchecked rows are passed over, so the list is asked to change only the rows that
            // need it.
            if (IsRowChecked(row))
                SetRowChecked(row, false);
        }
        SetChecked(Control::SelectAll, false);
    });
}

// Reads the model in one hand-over instead of one per row, so the user cannot change a check mark
// halfway through. The serial is the text of column 0 turned into a number, and a dropped call
// gives an empty list.
std::vector<int> DialogObserver::CheckedSerials()
{
    return Run<std::vector<int>>(
        [this] {
            std::vector<int> serials;
            const PatchListModel& model = m_dialog.m_listPatches->Model();
            for (int row = 0; row < model.RowCount(); ++row) {
                if (model.IsChecked(row))
                    serials.push_back(model.Text(row, 0).toInt());
            }
            return serials;
        },
        {});
}

void DialogObserver::DownloadStarted()
{
    RunHere([this] {
        SetEnabled(Control::Pause, true);
        EnableControls(false);
    });
}

// Unlike progress text, this goes through Run, so a worker waits until the text is in place.
void DialogObserver::StatusText(const QString& text)
{
    SetText(Control::Status, text);
}

// The engine names a package by its serial, because sorting changes row numbers. A serial no
// longer in the list gives -1 and no mark is set.
void DialogObserver::PackageEnded(int serial, RowMark mark, const QString& reason)
{
    RunHere([=, this] {
        const int row = m_dialog.m_listPatches->Model().RowOfSerial(serial);
        if (row >= 0)
            m_dialog.m_listPatches->SetRowMark(row, mark, reason);
    });
}

void DialogObserver::DownloadEnded(const WalkSummary&)
{
    // The rows are unchecked before the controls come back, so that a run started at once
    // finds none of this one's rows.
    RunHere([this] {
        UncheckAllRows();
        EnableControls(true);
    });
}

// The order matters. The range comes before the position, which is scaled by it, and the controls
// are shown last: each SetVisible flushes pending progress first, so the bar does not appear with
// values from the previous transfer.
void DialogObserver::TransferStarted(std::int64_t expectedSize)
{
    RunHere([=, this] {
        SetProgressState(ProgressState::Normal);
        SetText(Control::ProgressText, ProgressStartText(expectedSize));
        SetProgressRange(expectedSize);
        SetProgressPosition(1);
        for (Control control : {Control::Progress, Control::Status, Control::ProgressText})
            SetVisible(control, true);
    });
}

// Both calls only store a value and ask for a flush, so a worker that reports often does not wait
// for the screen.
void DialogObserver::TransferProgress(std::int64_t received, std::int64_t expectedSize)
{
    SetProgressPosition(received);
    SetText(Control::ProgressText, ProgressText(received, expectedSize));
}

void DialogObserver::TransferFailed()
{
    SetProgressState(ProgressState::Error);
}

void DialogObserver::TransferEnded()
{
    // Only stored here; the flush ahead of the work below applies it, so the bar is back at 0
    // before it is hidden.
    SetProgressPosition(0);
    RunHere([this] {
        for (Control control : {Control::Progress, Control::Status, Control::ProgressText})
            SetVisible(control, false);
    });
}

} // namespace patchwell
