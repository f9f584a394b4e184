#pragma once

#include "engine/EngineObserver.h"
#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "engine/RowMark.h"
#include "transfer/DownloadFile.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace patchwell::test {

inline QString KindName(CatalogueKind kind)
{
    switch (kind) {
    case CatalogueKind::Windows:
        return QStringLiteral("Windows");
    case CatalogueKind::ThirdParty:
        return QStringLiteral("ThirdParty");
    case CatalogueKind::Imported:
        return QStringLiteral("Imported");
    case CatalogueKind::Downloaded:
        return QStringLiteral("Downloaded");
    }
    // Reached only by a value that matches no case. Without it, such a value would run off the end
    // of a function that must return something.
    return {};
}

// The names become the last word of a LoadEnded event, so tests that compare whole event lines
// depend on this spelling.
inline QString OutcomeName(LoadOutcome outcome)
{
    switch (outcome) {
    case LoadOutcome::Completed:
        return QStringLiteral("Completed");
    case LoadOutcome::DatabaseNotFound:
        return QStringLiteral("DatabaseNotFound");
    case LoadOutcome::Failed:
        return QStringLiteral("Failed");
    case LoadOutcome::Stopped:
        return QStringLiteral("Stopped");
    case LoadOutcome::NotStarted:
        return QStringLiteral("NotStarted");
    }
    return {};
}

// Remembers everything the engine, a loader or a transfer reported, for the tests of
// every layer, as the window would show it: the list, the two filters, the marks (by the
// serial of each row that lists the patch), the status line and the texts of the message
// boxes; the other events are logged by name ("LoadEnded Windows Completed", "PackageStarted
// 3" with the serial of the first row that lists the patch). Safe to call from any thread.
class RecordingObserver : public EngineObserver
{
public:
    void LoadStarted(CatalogueKind kind) override
    {
        Log(QStringLiteral("LoadStarted ") + KindName(kind));
    }
    void LoadEnded(CatalogueKind kind, LoadOutcome outcome) override
    {
        if (outcome == LoadOutcome::DatabaseNotFound && kind != CatalogueKind::Imported)
            Say(QString::fromUtf16(kDatabaseNotFound), true);
        Log(QStringLiteral("LoadEnded ") + KindName(kind) + u' ' + OutcomeName(outcome));
    }
    void RowsReset() override
    {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
        m_ids.clear();
        m_events.append(QStringLiteral("RowsReset"));
    }
    void RowsAdded(const NumberedRows& numbered) override
    {
        const std::vector<QStringList> rows = numbered.ToLists();
        if (onRowsAppended)
            onRowsAppended(rows);
        std::lock_guard lock(m_mutex);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        for (qsizetype row = 0; row < numbered.RowCount(); ++row)
            m_ids.push_back(numbered.Id(row));
        ++m_appendCalls;
        m_events.append(QStringLiteral("RowsAppended ") + QString::number(rows.size()));
    }
    void FacetsCleared() override
    {
        std::lock_guard lock(m_mutex);
        m_bitItems.clear();
        m_versionItems.clear();
        m_bitSelection.clear();
        m_versionSelection.clear();
        m_events.append(QStringLiteral("SelectionCleared"));
    }
    void FacetsKnown(const Facets& facets) override
    {
        std::lock_guard lock(m_mutex);
        if (facets.bitChoices)
            if (const QString chosen = AddFilterChoices(m_bitItems, BitChoices());
                !chosen.isEmpty())
                m_bitSelection = chosen;
        if (const QString chosen = AddFilterChoices(
                m_versionItems, facets.versionNames + QStringList{QStringLiteral("All")});
            !chosen.isEmpty())
            m_versionSelection = chosen;
        m_events.append(QStringLiteral("VersionNamesKnown"));
    }
    void ProblemFound(const LoadProblem& problem) override { Say(ProblemMessage(problem), true); }
    void DownloadStarted() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_underWay.clear();
        }
        Log(QStringLiteral("DownloadStarted"));
    }
    void PackageStarted(const PatchId& id, const PackageRow& row) override
    {
        const int serial = SerialOf(id);
        if (onPackageStarted)
            onPackageStarted(serial);
        {
            std::lock_guard lock(m_mutex);
            m_underWay.emplace_back(id, PackageLabel(row));
            ShowStatus();
        }
        Log(QStringLiteral("PackageStarted ") + QString::number(serial));
    }
    void PackageEnded(const PackageEnd& end) override
    {
        if (end.failure == FailureKind::UnsafeName)
            Say(QString::fromUtf16(kDownloadingFailed), true);
        const RowMark mark = MarkOf(end);
        const int serial = SerialOf(end.id);
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t row = 0; row < m_rows.size(); ++row) {
                if (m_ids[row] == end.id) {
                    m_marks[m_rows[row].value(0).toInt()] = mark;
                    m_reasons[m_rows[row].value(0).toInt()] = end.reason;
                }
            }
            m_endedIds[end.id] = mark;
            m_events.append(QStringLiteral("PackageEnded ") + QString::number(serial) +
                            (mark == RowMark::Downloaded ? QStringLiteral(" Downloaded")
                                                         : QStringLiteral(" Failed")));
            std::erase_if(m_underWay, [&](const auto& package) { return package.first == end.id; });
            if (!m_underWay.empty())
                ShowStatus();
        }
        if (onPackageEnded)
            onPackageEnded(serial, mark);
    }
    void DownloadEnded(const WalkSummary& summary) override
    {
        if (!summary.checkedRowSeen)
            Say(QString::fromUtf16(kNothingChecked), false);
        Log(QStringLiteral("DownloadEnded"));
        if (summary.abandoned)
            Say(QString::fromUtf16(kWalkAbandoned), true);
    }
    void TransferStarted(std::int64_t expectedSize) override
    {
        std::lock_guard lock(m_mutex);
        m_failed = false;
        m_progressTexts.append(ProgressStartText(expectedSize));
        m_range = expectedSize;
        m_position = 1;
        m_positions.push_back(1);
        m_stripVisible = true;
    }
    void TransferProgress(std::int64_t received, std::int64_t expectedSize) override
    {
        std::lock_guard lock(m_mutex);
        m_progressTexts.append(ProgressText(received, expectedSize));
        m_position = received;
        m_positions.push_back(received);
    }
    void TransferFailed(const TransferFailure& failure) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_failed = true;
        }
        if (!failure.whileWriting)
            Say(QString::fromUtf16(kDownloadingFailed), true);
    }
    void TransferEnded() override
    {
        if (onTransferEnded)
            onTransferEnded();
        std::lock_guard lock(m_mutex);
        m_position = 0;
        m_positions.push_back(0);
        m_stripVisible = false;
    }

    // The start-up fetch: where it stood each time it said so, each file as it ended
    // ("DatabaseFetched NAME" with " failed" when it did) and its end.
    void DatabaseFetchProgress(const FetchProgress& progress) override
    {
        std::lock_guard lock(m_mutex);
        m_fetchProgress.push_back(progress);
    }
    void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override
    {
        Log(QStringLiteral("DatabaseFetched ") + file +
            (Succeeded(outcome.result) ? QString() : QStringLiteral(" failed")));
    }
    void DatabaseFetchEnded(int failed) override
    {
        Log(QStringLiteral("DatabaseFetchEnded ") + QString::number(failed));
    }
    std::vector<FetchProgress> FetchProgressReports() const
    {
        std::lock_guard lock(m_mutex);
        return m_fetchProgress;
    }

    // The list as a window would show it, without an event: for a download run started
    // without a load.
    void Show(const NumberedRows& rows)
    {
        std::lock_guard lock(m_mutex);
        m_rows = rows.ToLists();
        m_ids.clear();
        for (qsizetype row = 0; row < rows.RowCount(); ++row)
            m_ids.push_back(rows.Id(row));
    }

    // The mark of the patch with this id, whether or not a row lists it.
    RowMark MarkOfId(const PatchId& id) const
    {
        std::lock_guard lock(m_mutex);
        return m_endedIds.value(id, RowMark::None);
    }

    std::vector<QStringList> Rows() const
    {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    // The ids of the rows' records, in list order.
    std::vector<PatchId> Ids() const
    {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }
    int RowCount() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rows.size());
    }
    QStringList RowTexts(int row) const
    {
        std::lock_guard lock(m_mutex);
        return m_rows.at(static_cast<std::size_t>(row));
    }
    // The serials of the rows, in list order.
    std::vector<int> Serials() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<int> serials;
        for (const QStringList& row : m_rows)
            serials.push_back(row.value(0).toInt());
        return serials;
    }
    int AppendCalls() const
    {
        std::lock_guard lock(m_mutex);
        return m_appendCalls;
    }
    // The items of the two filters, sorted as the window's combo boxes sort them, and
    // the item a load chose.
    QStringList BitItems() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_bitItems);
    }
    QStringList VersionItems() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_versionItems);
    }
    QString BitSelection() const
    {
        std::lock_guard lock(m_mutex);
        return m_bitSelection;
    }
    QString VersionSelection() const
    {
        std::lock_guard lock(m_mutex);
        return m_versionSelection;
    }
    QStringList Messages() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_messages);
    }
    int ErrorIcons() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_errors.begin(), m_errors.end(), true));
    }
    QStringList Events() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_events);
    }
    bool HasEvent(const QString& event) const
    {
        std::lock_guard lock(m_mutex);
        return m_events.contains(event);
    }
    void ClearEvents()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // The events that start with prefix, in order.
    QStringList EventsStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& event : Events()) {
            if (event.startsWith(prefix))
                found.append(event);
        }
        return found;
    }
    QString Status() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    RowMark Mark(int serial) const
    {
        std::lock_guard lock(m_mutex);
        return m_marks.value(serial, RowMark::None);
    }
    QMap<int, RowMark> Marks() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_marks);
    }
    QString Reason(int serial) const
    {
        std::lock_guard lock(m_mutex);
        return m_reasons.value(serial);
    }
    bool StripVisible() const
    {
        std::lock_guard lock(m_mutex);
        return m_stripVisible;
    }
    bool StripFailed() const
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }
    QStringList ProgressTexts() const
    {
        std::lock_guard lock(m_mutex);
        return Unshared(m_progressTexts);
    }
    std::vector<std::int64_t> Positions() const
    {
        std::lock_guard lock(m_mutex);
        return m_positions;
    }
    std::int64_t Position() const
    {
        std::lock_guard lock(m_mutex);
        return m_position;
    }
    std::int64_t Range() const
    {
        std::lock_guard lock(m_mutex);
        return m_range;
    }
    // Run on the reporting thread before the event is recorded (set them before the work
    // starts).
    std::function<void(const std::vector<QStringList>&)> onRowsAppended;
    std::function<void(int serial)> onPackageStarted;
    std::function<void(int serial, RowMark mark)> onPackageEnded;
    std::function<void()> onTransferEnded;

private:
    // A copy that shares no buffer with the recorded one, which the reporting thread goes
    // on changing in place: Qt asks whether a buffer is shared with a relaxed load, so
    // the test thread dropping a shared copy does not happen before that change.
    template <typename Container> static Container Unshared(const Container& recorded)
    {
        Container copy;
        for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
            if constexpr (requires { it.key(); })
                copy.insert(it.key(), it.value());
            else
                copy.append(*it);
        }
        return copy;
    }
    void Log(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    // A message box as the window would show it.
    void Say(const QString& text, bool error)
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(text);
        m_errors.append(error);
        m_events.append(QStringLiteral("Message ") + text);
    }
    // Under m_mutex.
    void ShowStatus()
    {
        QStringList labels;
        for (const auto& [id, label] : m_underWay)
            labels.append(label);
        m_status = DownloadingStatus(labels);
    }
    // The serial of the first row listing the patch; 0 when none does.
    int SerialOf(const PatchId& id) const
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            if (m_ids[row] == id)
                return m_rows[row].value(0).toInt();
        }
        return 0;
    }
    mutable std::mutex m_mutex;
    std::vector<QStringList> m_rows;
    std::vector<PatchId> m_ids; // one a row
    int m_appendCalls = 0;
    QStringList m_bitItems;
    QStringList m_versionItems;
    QString m_bitSelection;
    QString m_versionSelection;
    QStringList m_events;
    std::vector<FetchProgress> m_fetchProgress;
    QString m_status;
    QMap<int, RowMark> m_marks;
    QMap<int, QString> m_reasons;
    bool m_stripVisible = false;
    bool m_failed = false;
    QStringList m_progressTexts;
    std::vector<std::int64_t> m_positions;
    std::int64_t m_position = -1;
    std::int64_t m_range = -1;
    QStringList m_messages;
    QList<bool> m_errors;
    std::vector<std::pair<PatchId, QString>> m_underWay;
    QMap<PatchId, RowMark> m_endedIds;
};

} // namespace patchwell::test
