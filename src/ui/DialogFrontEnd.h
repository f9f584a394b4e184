#pragma once

#include "transfer/FrontEnd.h"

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

// The main dialog as the core sees it. On the user-interface thread a call acts at once;
// from a worker it is handed to the user-interface thread and the worker waits for it.
// While the user-interface thread stops a worker, calls from workers are dropped, so a
// worker never waits for a thread that is waiting for it.
class DialogFrontEnd final : public QObject, public FrontEnd
{
    Q_OBJECT
public:
    // Progress reaches the screen at most this often, however often it is reported.
    static constexpr int kProgressIntervalMs = 33;

    explicit DialogFrontEnd(CPatchwellDlg& dialog);
    ~DialogFrontEnd() override;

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

    void SetVisible(Control control, bool visible) override;
    void SetEnabled(Control control, bool enabled) override;
    void SetText(Control control, const QString& text) override;
    QString Text(Control control) override;
    void SetChecked(Control control, bool checked) override;
    void SetProgressRange(std::int64_t maximum) override;
    void SetProgressPosition(std::int64_t position) override;
    void SetProgressState(ProgressState state) override;
    void AppendRows(const std::vector<QStringList>& rows) override;
    void AppendNumberedRows(const NumberedRows& rows) override;
    void RemoveAllRows() override;
    int RowCount() override;
    QStringList RowTexts(int row) override;
    bool IsRowChecked(int row) override;
    void SetRowChecked(int row, bool checked) override;
    void SetRowMark(int row, RowMark mark) override;
    void ClearCombo(Control combo) override;
    void AddComboItems(Control combo, const QStringList& items) override;
    void SelectComboItem(Control combo, const QString& prefix) override;
    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons = MessageButtons::Ok) override;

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
};

} // namespace patchwell
