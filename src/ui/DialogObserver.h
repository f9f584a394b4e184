#pragma once

#include "transfer/EngineObserver.h"
#include "ui/Control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QComboBox;
class QWidget;

namespace patchwell {

class CPatchwellDlg;

// The main dialog as the engine's observer: turns each event into the dialog's control
// sequence, message box or mark. On the user-interface thread an event acts at once;
// from a worker it is handed to the user-interface thread and the worker waits for it.
// While the user-interface thread stops a worker, events from workers are dropped, so a
// worker never waits for a thread that is waiting for it. The control calls below are
// the same hand-over for single controls, which the dialog's handlers use too.
class DialogObserver final : public QObject, public EngineObserver
{
    Q_OBJECT
public:
    // Progress reaches the screen at most this often, however often it is reported.
    static constexpr int kProgressIntervalMs = 33;

    explicit DialogObserver(CPatchwellDlg& dialog);
    ~DialogObserver() override;

    // Requests the worker's stop and joins it. Calls the worker makes meanwhile, and calls
    // it left waiting, are dropped: a stopped worker changes nothing on the screen.
    void StopWorker(std::jthread& worker);
    // The two halves of StopWorker: from BeginStop on, calls from that thread are dropped.
    void BeginStop(std::thread::id worker);
    void EndStop(std::thread::id worker);
    // Drops calls from every worker from now on (the window is going away).
    void StopAll();

    // Puts pending progress on the screen now.
    void FlushProgress();

    // The engine's events.
    void LoadStarted(CatalogueKind kind) override;
    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override;
    void RowsReset() override;
    void RowsAppended(const std::vector<QStringList>& rows) override;
    void NumberedRowsAppended(const NumberedRows& rows) override;
    void SelectionCleared() override;
    void VersionNamesKnown(const QStringList& names, bool bitChoices) override;
    void DownloadStarted() override;
    void StatusText(const QString& text) override;
    void PackageEnded(int serial, RowMark mark, const QString& reason) override;
    void DownloadEnded(const WalkSummary& summary) override;
    void TransferStarted(std::int64_t expectedSize) override;
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override;
    void TransferFailed() override;
    void TransferEnded() override;
    MessageAnswer Message(const QString& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok) override;

    // Single controls.
    void SetVisible(Control control, bool visible);
    void SetEnabled(Control control, bool enabled);
    void SetText(Control control, const QString& text);
    QString Text(Control control);
    void SetChecked(Control control, bool checked);
    void SetProgressRange(std::int64_t maximum);
    void SetProgressPosition(std::int64_t position);
    void SetProgressState(ProgressState state);
    void AppendRows(const std::vector<QStringList>& rows);
    void AppendNumberedRows(const NumberedRows& rows);
    void RemoveAllRows();
    int RowCount();
    QStringList RowTexts(int row);
    bool IsRowChecked(int row);
    void SetRowChecked(int row, bool checked);
    void SetRowMark(int row, RowMark mark);
    void ClearCombo(Control combo);
    void AddComboItems(Control combo, const QStringList& items);
    void SelectComboItem(Control combo, const QString& prefix);

    // Enables (or disables) what a running download must keep away from: Download, the
    // combos, the search box, Select All, the import strip and the four mode buttons.
    // Pause gets the opposite state.
    void EnableControls(bool enable);
    // Clears every checked row's check box, then "Select All".
    void UncheckAllRows();
    // The serials of the checked rows, in the order the list shows them.
    std::vector<int> CheckedSerials();

    QWidget* Widget(Control control) const;

private:
    struct PendingCall
    {
        std::function<void()> work;
        std::thread::id caller;
        bool done = false;
        bool abandoned = false;
    };

    bool OnUiThread() const;
    // Runs work on the user-interface thread; a worker gets `dropped` when the call is
    // dropped by a stop.
    template <class Result> Result Run(std::function<Result()> work, Result dropped);
    void Run(std::function<void()> work);
    // The same, for work on the user-interface thread only.
    void RunHere(std::function<void()> work);
    void Execute(const std::shared_ptr<PendingCall>& call);
    void ScheduleProgressFlush();
    QComboBox* Combo(Control control) const;

    CPatchwellDlg& m_dialog;

    std::mutex m_callMutex;
    std::condition_variable m_callFinished;
    std::vector<std::shared_ptr<PendingCall>> m_pending;
    std::vector<std::thread::id> m_stoppingWorkers;
    bool m_stopAll = false;

    std::mutex m_progressMutex;
    std::optional<std::int64_t> m_pendingPosition;
    std::optional<QString> m_pendingProgressText;
    std::atomic<bool> m_flushScheduled = false;
    QTimer m_progressTimer;
    QElapsedTimer m_sinceFlush;
    std::int64_t m_progressDivisor = 1;
    bool m_progressSizeUnknown = false; // the bar stays empty
};

} // namespace patchwell
