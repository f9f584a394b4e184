#include "cli/CliObserver.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "transfer/DownloadFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The combo boxes keep their items sorted without regard to case, and a load chooses the
// first item that starts with "All".
} // namespace

CliObserver::CliObserver() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

CliObserver::~CliObserver()
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
}

void CliObserver::LoadEnded(CatalogueKind kind, LoadOutcome outcome)
{
    if (outcome == LoadOutcome::Completed || outcome == LoadOutcome::Stopped)
        return;
    // An import that found nothing to read said why already.
    if (outcome == LoadOutcome::DatabaseNotFound && kind != CatalogueKind::Imported)
        Say(QString::fromUtf16(kDatabaseNotFound), true);
    std::lock_guard lock(m_mutex);
    m_failureSeen = true;
}

bool CliObserver::FailureSeen() const
{
    std::lock_guard lock(m_mutex);
    return m_failureSeen;
}

void CliObserver::RowsReset()
{
    std::lock_guard lock(m_mutex);
    m_rows.clear();
}

void CliObserver::RowsAdded(const NumberedRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_rows.push_back(rows);
}

void CliObserver::FacetsCleared()
{
    std::lock_guard lock(m_mutex);
    m_bitItems.clear();
    m_versionItems.clear();
    m_bitText.clear();
    m_versionText.clear();
}

void CliObserver::FacetsKnown(const Facets& facets)
{
    std::lock_guard lock(m_mutex);
    if (facets.bitChoices) {
        if (const QString chosen = AddFilterChoices(m_bitItems, BitChoices()); !chosen.isEmpty())
            m_bitText = chosen;
    }
    if (const QString chosen =
            AddFilterChoices(m_versionItems, facets.versionNames + QStringList{u"All"_s});
        !chosen.isEmpty())
        m_versionText = chosen;
}

void CliObserver::ProblemFound(const LoadProblem& problem)
{
    Say(ProblemMessage(problem), true);
}

void CliObserver::ShowStatus()
{
    QStringList labels;
    for (const auto& [id, label] : m_underWay)
        labels.append(label);
    SettleEndedTransfer();
    m_status = DownloadingStatus(labels);
    DrawProgress();
}

void CliObserver::PackageStarted(const PatchId& id, const PackageRow& row)
{
    std::lock_guard lock(m_mutex);
    m_underWay.emplace_back(id, PackageLabel(row));
    ShowStatus();
}

void CliObserver::PackageEnded(const PackageEnd& end)
{
    if (end.failure == FailureKind::UnsafeName)
        Say(QString::fromUtf16(kDownloadingFailed), true);
    std::lock_guard lock(m_mutex);
    const RowMark mark = MarkOf(end);
    m_marks[end.id] = mark;
    m_reasons[end.id] = end.reason;
    if (m_endPending && mark == RowMark::Downloaded) {
        // The package is in place: the bar ends full at what arrived (the server's length
        // wins over the catalogue's), or at the expected size when it was already there.
        const std::int64_t whole = m_lastReceived > 0 ? m_lastReceived : m_progressMaximum;
        if (whole > 0) {
            m_progressMaximum = whole;
            m_progressPosition = whole;
            m_progressText = ProgressText(whole, whole);
        }
        if (m_rateBase >= 0)
            m_rateText = RateText(m_lastReceived - m_rateBase,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - m_rateStart)
                                      .count(),
                                  -1);
        DrawProgress();
    }
    SettleEndedTransfer();
    const auto underWay =
        std::find_if(m_underWay.begin(), m_underWay.end(),
                     [&](const auto& package) { return package.first == end.id; });
    if (underWay == m_underWay.end())
        return;
    m_underWay.erase(underWay);
    if (!m_underWay.empty())
        ShowStatus();
}

void CliObserver::DownloadEnded(const WalkSummary& summary)
{
    {
        std::lock_guard lock(m_mutex);
        m_underWay.clear();
    }
    if (!summary.checkedRowSeen)
        Say(QString::fromUtf16(kNothingChecked), false);
    if (summary.abandoned)
        Say(QString::fromUtf16(kWalkAbandoned), true);
}

void CliObserver::TransferStarted(std::int64_t expectedSize)
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
    m_progressMaximum = expectedSize;
    m_progressPosition = 1;
    m_progressText = ProgressStartText(expectedSize);
    m_rateText.clear();
    m_transferFailed = false;
    m_lastReceived = 0;
    m_rateBase = -1;
    m_progressVisible = true;
    DrawProgress();
}

void CliObserver::TransferProgress(std::int64_t received, std::int64_t expectedSize)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_rateBase < 0 || received < m_rateBase) {
        m_rateBase = received;
        m_rateStart = now;
    }
    m_lastReceived = received;
    m_progressPosition = received;
    m_progressText = ProgressText(received, expectedSize);
    m_rateText =
        RateText(received - m_rateBase,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - m_rateStart).count(),
                 expectedSize > 0 ? std::max<std::int64_t>(0, expectedSize - received) : -1);
    DrawProgress();
}

void CliObserver::TransferFailed(const TransferFailure& failure)
{
    {
        std::lock_guard lock(m_mutex);
        m_transferFailed = true;
    }
    // As the window: a failed write shows on the strip alone.
    if (!failure.whileWriting)
        Say(QString::fromUtf16(kDownloadingFailed), true);
}

void CliObserver::TransferEnded()
{
    std::lock_guard lock(m_mutex);
    if (m_transferFailed || !m_progressLineOpen) {
        m_progressPosition = 0;
        m_progressVisible = false;
        EndProgressLine();
        return;
    }
    m_endPending = true;
}

void CliObserver::Say(const QString& text, bool error)
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
    if (error)
        m_failureSeen = true;
    EndProgressLine();
    PrintError(text + u'\n');
}

std::vector<QStringList> CliObserver::Rows() const
{
    std::lock_guard lock(m_mutex);
    std::vector<QStringList> rows;
    for (const NumberedRows& part : m_rows) {
        for (qsizetype row = 0; row < part.RowCount(); ++row)
            rows.push_back(part.RowTexts(row));
    }
    return rows;
}

void CliObserver::ForEachRowsText(const std::function<void(const QString&)>& write) const
{
    constexpr qsizetype kChunk = 32 * 1024;
    QString text;
    const auto endLine = [&] {
        text += u'\n';
        if (text.size() >= kChunk) {
            write(text);
            text.resize(0); // keeps its room for the next rows
        }
    };
    std::lock_guard lock(m_mutex);
    for (const NumberedRows& numbered : m_rows) {
        // Straight from the tables: no list of texts is made for a row.
        for (qsizetype row = 0; row < numbered.RowCount(); ++row) {
            char digits[16];
            const auto end =
                std::to_chars(digits, digits + sizeof digits, numbered.Number(row)).ptr;
            text += QLatin1StringView(digits, end - digits);
            const RowTable& table = numbered.TableOf(row);
            for (int column = 0; column < table.ColumnCount(); ++column) {
                text += u'\t';
                text += table.Text(numbered.TableRow(row), column);
            }
            endLine();
        }
    }
    if (!text.isEmpty())
        write(text);
}

QString CliObserver::BitText() const
{
    std::lock_guard lock(m_mutex);
    return m_bitText;
}

QString CliObserver::VersionText() const
{
    std::lock_guard lock(m_mutex);
    return m_versionText;
}

RowMark CliObserver::Mark(const PatchId& id) const
{
    std::lock_guard lock(m_mutex);
    return m_marks.value(id, RowMark::None);
}

QString CliObserver::Reason(const PatchId& id) const
{
    std::lock_guard lock(m_mutex);
    return m_reasons.value(id);
}

void CliObserver::PrintLine(const QString& line)
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
    EndProgressLine();
    PrintError(line + u'\n');
}

void CliObserver::DrawProgress()
{
    if (!m_terminal || !m_progressVisible)
        return;
    QString line = m_status;
    if (!line.isEmpty())
        line += u' ';
    if (m_progressMaximum > 0) {
        constexpr std::int64_t kBarWidth = 24;
        const std::int64_t done =
            std::clamp<std::int64_t>(m_progressPosition, 0, m_progressMaximum) * kBarWidth /
            m_progressMaximum;
        line += u'[' + QString(done, u'#') + QString(kBarWidth - done, u'.') + u"] "_s;
    }
    line += m_progressText;
    if (!m_rateText.isEmpty())
        line += u' ' + m_rateText;
    PrintError(u"\r\x1b[K"_s + line);
    m_progressLineOpen = true;
}

void CliObserver::SettleEndedTransfer()
{
    if (!m_endPending)
        return;
    m_endPending = false;
    m_progressPosition = 0;
    m_progressVisible = false;
    EndProgressLine();
}

void CliObserver::EndProgressLine()
{
    if (m_progressLineOpen) {
        PrintError(u"\n"_s);
        m_progressLineOpen = false;
    }
}

} // namespace patchwell
