#pragma once

#include "engine/EngineObserver.h"
#include "engine/RowMark.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace patchwell {

class DownloadLedger;

// What patchwell-cli makes of the engine's facts. Problems become one line each on
// standard error ("patchwell-cli: COMMAND: WHAT"); a download run shows one progress line
// that fits the terminal (only on a terminal that takes cursor movements, and not with
// --quiet), or with --json one JSON object a line on standard output for each package
// and a summary. The listed rows, the filter texts a load leaves chosen and the marks are
// kept for the commands that print them.
class CliObserver final : public EngineObserver
{
public:
    explicit CliObserver(QString command);
    ~CliObserver() override;

    // Events on standard output instead of the progress line.
    void SetJson(bool json) { m_json = json; }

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
    void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override;
    void DatabaseFetchEnded(int failed) override;

    // What a failed connection to the console server adds: where the server setting
    // came from and where to change it.
    void SetServerHint(const QString& hint) { m_serverHint = hint; }

    // The run about to start: its packages with their expected sizes, and whether its
    // transfers run side by side (the strip then counts the whole run).
    struct Planned
    {
        PatchId id;
        PackageRow row;
        std::int64_t expectedSize = 0;
    };
    // Each package's end goes to the ledger too, when one is given.
    void BeginRun(const std::vector<Planned>& packages, bool sideBySide,
                  DownloadLedger* ledger = nullptr);

    // With a row's texts for a package, PackageEnded prints "Downloaded|Failed<TAB>row
    // [<TAB>reason]" on standard output as the package ends.
    void ReportRowsAsTheyEnd(std::unordered_map<PatchId, QString> rows);
    // Packages of the run the publisher check refused, with the bytes they came to.
    int RejectedCount() const;
    std::int64_t RejectedBytes() const;

    // The listed rows as the loads handed them over, in list order: their records, ids
    // and sizes included.
    std::vector<NumberedRows> Listed() const;
    bool NothingListed() const;
    // The ids of the listed rows, in list order.
    std::vector<PatchId> ListedIds() const;
    // Calls write with the listed rows as lines of tab-separated texts in UTF-8, in list
    // order, some tens of kilobytes at a time.
    void ForEachRowsText(const std::function<void(QByteArrayView)>& write) const;
    // The filter texts the last load chose ("All", or empty when there was nothing to
    // choose from), as the dialog's combo boxes show them.
    QString BitText() const;
    QString VersionText() const;
    RowMark Mark(const PatchId& id) const;
    QString Reason(const PatchId& id) const;
    // Ends a progress line still open and prints `line` on standard error.
    void PrintLine(const QString& line);
    // A notice on standard error, "patchwell-cli: COMMAND: what"; none with --quiet.
    void Notice(const QString& what);
    // A load ended short of its catalogue, or an error was reported.
    bool FailureSeen() const;
    // How many load problems were printed so far.
    int ProblemsSeen() const;

private:
    // Under m_mutex.
    void Say(const QString& what, bool error);
    void Draw(bool force);
    void EndLine();
    void Emit(const QJsonObject& event);
    std::int64_t RunReceived() const;
    QString FileOf(const PatchId& id) const;

    const QString m_command;
    mutable std::mutex m_mutex;
    const bool m_terminal;
    bool m_json = false;
    bool m_lineOpen = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
    std::chrono::steady_clock::time_point m_lastEvent{};

    // The run.
    std::unordered_map<PatchId, Planned> m_planned;
    DownloadLedger* m_ledger = nullptr;
    int m_packages = 0;
    std::int64_t m_expected = -1;
    bool m_sideBySide = false;
    int m_ended = 0;
    int m_rejected = 0;
    std::int64_t m_rejectedBytes = 0;
    std::unordered_map<PatchId, QString> m_reportedRows;
    std::int64_t m_doneBytes = 0;        // packages that ended
    std::int64_t m_transferReceived = 0; // the transfer under way, or the whole run
    std::int64_t m_rateBase = -1;
    std::chrono::steady_clock::time_point m_rateStart;
    std::vector<std::pair<PatchId, QString>> m_underWay;
    PatchId m_current;
    bool m_transferFailed = false;

    std::vector<NumberedRows> m_rows;
    QStringList m_bitItems;
    QStringList m_versionItems;
    QString m_bitText;
    QString m_versionText;
    QMap<PatchId, RowMark> m_marks;
    QMap<PatchId, QString> m_reasons;
    bool m_failureSeen = false;
    int m_problems = 0;

    // The fetch: said once it ended, so that a cause every file shares is one line.
    int m_fetched = 0;
    std::vector<std::pair<QString, DownloadOutcome>> m_fetchFailures;
    QString m_serverHint;
};

} // namespace patchwell
