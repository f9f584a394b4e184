#pragma once

#include "engine/EngineObserver.h"
#include "engine/RowMark.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace patchwell {

// What patchwell-cli makes of the engine's events: message boxes become lines on
// standard error, a transfer a self-redrawing line (bar, rate, time left) when standard
// error is a terminal;
// the listed rows, the filter texts a load leaves chosen and the marks are kept for the
// commands that print them.
class CliObserver final : public EngineObserver
{
public:
    CliObserver();
    ~CliObserver() override;

    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override;
    void RowsReset() override;
    void RowsAdded(const NumberedRows& rows) override;
    void FacetsCleared() override;
    void FacetsKnown(const Facets& facets) override;
    void ProblemFound(const LoadProblem& problem) override;
    void PackageStarted(const PatchId& id, const PackageRow& row) override;
    void PackageEnded(const PackageEnd& end) override;
    void DownloadEnded(const WalkSummary& summary) override;
    void TransferStarted(std::int64_t expectedSize) override;
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override;
    void TransferFailed(const TransferFailure& failure) override;
    void TransferEnded() override;

    std::vector<QStringList> Rows() const;
    // Calls write with the listed rows as lines of tab-separated texts, in list order, a
    // few thousand characters at a time.
    void ForEachRowsText(const std::function<void(const QString&)>& write) const;
    // The filter texts the last load chose ("All", or empty when there was nothing to
    // choose from), as the dialog's combo boxes show them.
    QString BitText() const;
    QString VersionText() const;
    RowMark Mark(const PatchId& id) const;
    QString Reason(const PatchId& id) const;
    // Ends a progress line still open and prints `line` on standard error.
    void PrintLine(const QString& line);
    // A load ended short of its catalogue, or an error was reported.
    bool FailureSeen() const;

private:
    // A message box's text, on standard error; an error counts as a failure.
    void Say(const QString& text, bool error);
    void ShowStatus();
    void DrawProgress();
    void EndProgressLine();
    // A transfer that ended well keeps its line open until its package's mark says
    // whether to show the bar full.
    void SettleEndedTransfer();

    mutable std::mutex m_mutex;
    const bool m_terminal;
    bool m_progressLineOpen = false;
    bool m_progressVisible = false;
    std::int64_t m_progressMaximum = 0;
    std::int64_t m_progressPosition = 0;
    QString m_status;
    QString m_progressText;
    QString m_rateText;
    bool m_transferFailed = false;
    bool m_endPending = false;
    std::int64_t m_lastReceived = 0;
    // The rate counts from the first report, so a resumed transfer's earlier bytes do not
    // inflate it.
    std::int64_t m_rateBase = -1;
    std::chrono::steady_clock::time_point m_rateStart;
    // The rows as they were handed over: picks from shared tables.
    std::vector<NumberedRows> m_rows;
    // The packages under way, as the status line names them.
    std::vector<std::pair<PatchId, QString>> m_underWay;
    QStringList m_bitItems;
    QStringList m_versionItems;
    QString m_bitText;
    QString m_versionText;
    QMap<PatchId, RowMark> m_marks;
    QMap<PatchId, QString> m_reasons;
    bool m_failureSeen = false;
};

} // namespace patchwell
