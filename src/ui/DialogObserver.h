#pragma once

#include "engine/DownloadLedger.h"
#include "engine/EngineObserver.h"
#include "engine/RowMark.h"
#include "engine/RunLog.h"
#include "engine/RunTally.h"
#include "ui/Control.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;
class QWidget;

namespace patchwell {

class CPatchwellDlg;

// The main dialog as the engine's observer: turns each fact into the dialog's control
// sequence, message box or mark. Every event arrives on the user-interface thread (the
// engine queues its workers' events there), so each acts at once. The control calls below
// are the dialog's handlers' way to the same controls.
class DialogObserver final : public QObject, public EngineObserver
{
    Q_OBJECT
public:
    // Progress reaches the screen at most this often, however often it is reported.
    static constexpr int kProgressIntervalMs = 33;

    explicit DialogObserver(CPatchwellDlg& dialog);
    ~DialogObserver() override;

    // Puts pending progress on the screen now.
    void FlushProgress();

    // The engine's events.
    void LoadStarted(CatalogueKind kind) override;
    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override;
    void RowsReset() override;
    void RowsAdded(const NumberedRows& rows) override;
    void FacetsCleared() override;
    void FacetsKnown(const Facets& facets) override;
    void ProblemFound(const LoadProblem& problem) override;
    void DownloadStarted() override;
    void PackageStarted(const PatchId& id, const PackageRow& row) override;
    void PackageEnded(const PackageEnd& end) override;
    void DownloadEnded(const WalkSummary& summary) override;
    void TransferStarted(std::int64_t expectedSize) override;
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override;
    void TransferFailed(const TransferFailure& failure) override;
    void TransferEnded() override;
    void DatabaseFetchProgress(const FetchProgress& progress) override;
    void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override;
    void DatabaseFetchEnded(int failed) override;
    void PackagesTrashed(const TrashOutcome& outcome) override;

    // The start-up fetch is under way: its failures wait for the file they belong to, so
    // that each box can say which file failed and why.
    void SetFetchUnderWay(bool underWay);
    // The failures of the start-up fetch reported so far.
    int FetchFailures() const { return m_fetchFailures; }
    // The packages the next run was asked for (its start takes the checked rows anyway).
    void PlanRun(RunPlan plan);
    // Pause or Resume was pressed during a run.
    void HoldRun(bool held);
    // Packages are being moved to the trash: the list and the mode buttons wait for it.
    void SetTrashUnderWay(bool underWay);

    // A message box with caption "Patch Downloader", the detail under its text when there
    // is one; returns the button pressed.
    QMessageBox::StandardButton Message(const QString& text, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        const QString& detail = {});

    // Single controls.
    void SetVisible(Control control, bool visible);
    void SetEnabled(Control control, bool enabled);
    void SetText(Control control, const QString& text);
    QString Text(Control control) const;
    void SetChecked(Control control, bool checked);
    void SetProgressRange(std::int64_t maximum);
    void SetProgressPosition(std::int64_t position);
    void SetProgressState(ProgressState state);
    void AppendRows(const NumberedRows& rows);
    void RemoveAllRows();
    int RowCount() const;
    QStringList RowTexts(int row) const;
    bool IsRowChecked(int row) const;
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
    // The patches of the checked rows, in the order the list shows them.
    std::vector<PatchId> CheckedIds() const;

    QWidget* Widget(Control control) const;

    // Whether a download run is under way.
    bool RunUnderWay() const { return m_runUnderWay; }

private:
    // The name a package goes by in the boxes: as the status line named it.
    QString PackageName(const PatchId& id) const;
    void ShowHeldFailureBoxes();
    void ScheduleProgressFlush();
    QComboBox* Combo(Control control) const;
    void ShowDownloadingStatus();
    // What the checked rows come to, while no run is under way.
    void ShowChecked();
    void ShowRunTally();

    CPatchwellDlg& m_dialog;

    std::optional<std::int64_t> m_pendingPosition;
    std::optional<QString> m_pendingProgressText;
    std::optional<QString> m_pendingRunText;
    QTimer m_progressTimer;
    QElapsedTimer m_sinceFlush;
    std::int64_t m_progressDivisor = 1;
    bool m_progressSizeUnknown = false; // the bar stays empty
    // The packages under way, as the status line names them, in start order.
    std::vector<std::pair<PatchId, QString>> m_underWay;
    // The packages' names, as they started, until the run ends.
    std::vector<std::pair<PatchId, QString>> m_startedNames;
    // A failed transfer's box waits for its package's end, which names the package.
    std::vector<TransferFailure> m_heldPackageFailures;
    // What the run under way does to the tree, for its history line.
    std::optional<DownloadLedger> m_ledger;
    std::optional<RunLog> m_runLog;

    bool m_fetchUnderWay = false;
    std::optional<TransferFailure> m_heldFetchFailure;
    int m_fetchFailures = 0;

    std::optional<RunPlan> m_plannedRun;
    RunTally m_tally;
    bool m_runUnderWay = false;
    // The last run's summary stays until the rows change or are checked again.
    bool m_summaryShown = false;
    // Checking many rows at once (Select All) is looked at once, when it is done.
    QTimer m_checkedChanged;
};

} // namespace patchwell
