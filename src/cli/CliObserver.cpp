/*
 * Turns engine events into a progress line on standard error and collects rows, filter texts,
 * marks and failures for the commands to read afterwards. A transfer passes through
 * TransferStarted, TransferProgress and TransferEnded; a good end leaves its line open until
 * PackageEnded, or another event that prints, settles it. One non-recursive mutex guards the
 * state, and the const readers lock it too. The three private helpers expect the caller to hold
 * it.
 */
#include "cli/CliObserver.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "transfer/DownloadFile.h"
#include "transfer/FilterChoices.h"

#include <QTextStream>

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
    // A transfer still waiting for its mark gets its line break here, so that later output does
    // not start behind the bar.
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
}

void CliObserver::LoadEnded(CatalogueKind, LoadOutcome outcome)
{
    // A stopped load is not a failure. Once set, the flag stays set: a later good load does not
    // clear it.
    if (outcome == LoadOutcome::Completed || outcome == LoadOutcome::Stopped)
        return;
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

void CliObserver::RowsAppended(const std::vector<QStringList>& rows)
{
    std::lock_guard lock(m_mutex);
    // Each part fills only one of its two shapes, lists or numbered rows. Keeping the parts in
    // arrival order keeps the list order when both kinds are mixed.
    m_rows.push_back({rows, NumberedRows()});
}

void CliObserver::NumberedRowsAppended(const NumberedRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_rows.push_back({{}, rows});
}

void CliObserver::SelectionCleared()
{
    std::lock_guard lock(m_mutex);
    m_bitItems.clear();
    m_versionItems.clear();
    m_bitText.clear();
    m_versionText.clear();
}

void CliObserver::VersionNamesKnown(const QStringList& names, bool bitChoices)
{
    std::lock_guard lock(m_mutex);
    if (bitChoices) {
        // An empty return means no choice was made, and the text chosen before stays. The same
        // holds for the versions below.
        if (const QString chosen = AddFilterChoices(m_bitItems, BitChoices()); !chosen.isEmpty())
            m_bitText = chosen;
    }
    if (const QString chosen = AddFilterChoices(m_versionItems, names); !chosen.isEmpty())
        m_versionText = chosen;
}

void CliObserver::StatusText(const QString& text)
{
    std::lock_guard lock(m_mutex);
    // Settling comes first: otherwise the new status would be drawn over the finished transfer's
    // line.
    SettleEndedTransfer();
    m_status = text;
    DrawProgress();
}

void CliObserver::PackageEnded(int serial, RowMark mark, const QString& reason)
{
    std::lock_guard lock(m_mutex);
    m_marks[serial] = mark;
    m_reasons[serial] = reason;
    if (m_endPending && mark == RowMark::Downloaded) {
        // The package is in place: the bar ends full at what arrived (the server's length
        // wins over the catalogue's), or at the expected size when it was already there.
        const std::int64_t whole = m_lastReceived > 0 ? m_lastReceived : m_progressMaximum;
        // With 1000 bytes expected and 1200 received, both maximum and position become 1200, so
        // the bar is full and the text agrees with it.
        if (whole > 0) {
            m_progressMaximum = whole;
            m_progressPosition = whole;
            m_progressText = ProgressText(whole, whole);
        }
        // The closing rate is the average since the first report; -1 leaves out the time left.
        // Without a report m_rateBase is still -1 and no rate is shown.
        if (m_rateBase >= 0)
            m_rateText = RateText(m_lastReceived - m_rateBase,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - m_rateStart)
                                      .count(),
                                  -1);
        DrawProgress();
    }
    // Runs for every mark. A package that did not end as Downloaded has its line closed as it
    // stood, without a full bar.
    SettleEndedTransfer();
}

void CliObserver::TransferStarted(std::int64_t expectedSize)
{
    std::lock_guard lock(m_mutex);
    // Closes the previous transfer's line, so this one starts on a line of its own.
    SettleEndedTransfer();
    m_progressMaximum = expectedSize;
    m_progressPosition = 1;
    m_progressText = ProgressStartText(expectedSize);
    m_rateText.clear();
    m_transferFailed = false;
    m_lastReceived = 0;
    // -1 stands for "no report yet"; 0 would be a real starting point.
    m_rateBase = -1;
    m_progressVisible = true;
    DrawProgress();
}

void CliObserver::TransferProgress(std::int64_t received, std::int64_t expectedSize)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    // The first report sets the base. A count below the base means the transfer began again from
    // an earlier point, so the rate starts over. If a resumed transfer first reports 600 bytes and
    // two seconds later 1000, the rate is 400 / 2 = 200 B/s, not 500.
    if (m_rateBase < 0 || received < m_rateBase) {
        m_rateBase = received;
        m_rateStart = now;
    }
    m_lastReceived = received;
    m_progressPosition = received;
    m_progressText = ProgressText(received, expectedSize);
    // The first report gives no rate, as no bytes have been counted yet. The max keeps an overlong
    // transfer at 0 remaining, since a negative value would mean an unknown size.
    m_rateText =
        RateText(received - m_rateBase,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - m_rateStart).count(),
                 expectedSize > 0 ? std::max<std::int64_t>(0, expectedSize - received) : -1);
    DrawProgress();
}

void CliObserver::TransferFailed()
{
    std::lock_guard lock(m_mutex);
    // Has to arrive before TransferEnded, which reads the flag; the next TransferStarted clears
    // it.
    m_transferFailed = true;
}

void CliObserver::TransferEnded()
{
    std::lock_guard lock(m_mutex);
    // After a failure, or with no line on screen, there is nothing to hold open for the package's
    // mark. m_endPending stays false, so PackageEnded draws nothing.
    if (m_transferFailed || !m_progressLineOpen) {
        m_progressPosition = 0;
        m_progressVisible = false;
        EndProgressLine();
        return;
    }
    m_endPending = true;
}

MessageAnswer CliObserver::Message(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
    // Only the Error icon counts as a failure; other messages are just printed.
    if (icon == MessageIcon::Error)
        m_failureSeen = true;
    EndProgressLine();
    PrintError(text + u'\n');
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // A question is answered from a terminal only; a script never says yes by accident.
    if (::isatty(STDIN_FILENO) != 1)
        return MessageAnswer::No;
    PrintError(u"[y/N] "_s);
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed();
    return answer.startsWith(u'y', Qt::CaseInsensitive) ? MessageAnswer::Yes : MessageAnswer::No;
}

// Builds a flat copy of every row. For printing a long list, ForEachRowsText avoids that copy.
std::vector<QStringList> CliObserver::Rows() const
{
    std::lock_guard lock(m_mutex);
    std::vector<QStringList> rows;
    for (const RowPart& part : m_rows) {
        rows.insert(rows.end(), part.lists.begin(), part.lists.end());
        for (qsizetype row = 0; row < part.numbered.RowCount(); ++row)
            rows.push_back(part.numbered.RowTexts(row));
    }
    return rows;
}

void CliObserver::ForEachRowsText(const std::function<void(const QString&)>& write) const
{
    constexpr qsizetype kChunk = 32 * 1024;
    QString text;
    const auto endLine = [&] {
        text += u'\n';
        // Checked only after a whole row, so each piece ends at a line end and may run past the
        // chunk size by part of a row.
        if (text.size() >= kChunk) {
            write(text);
            text.resize(0); // keeps its room for the next rows
        }
    };
    // Held while write runs, so the callback must not call any locking method of this observer: it
    // would wait for itself.
    std::lock_guard lock(m_mutex);
    for (const RowPart& part : m_rows) {
        for (const QStringList& texts : part.lists) {
            text += texts.join(u'\t');
            endLine();
        }
        // Straight from the tables: no list of texts is made for a row.
        const NumberedRows& numbered = part.numbered;
        for (qsizetype row = 0; row < numbered.RowCount(); ++row) {
            char digits[16];
            const auto end =
                std::to_chars(digits, digits + sizeof digits, numbered.Number(row)).ptr;
            text += QLatin1StringView(digits, end - digits);
            // Looked up for each row, since neighbouring rows may come from different tables.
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

RowMark CliObserver::Mark(int serial) const
{
    std::lock_guard lock(m_mutex);
    // None for a serial that PackageEnded never named; DownloadCommand leaves such rows out of its
    // report.
    return m_marks.value(serial, RowMark::None);
}

QString CliObserver::Reason(int serial) const
{
    std::lock_guard lock(m_mutex);
    return m_reasons.value(serial);
}

void CliObserver::PrintLine(const QString& line)
{
    std::lock_guard lock(m_mutex);
    SettleEndedTransfer();
    // Still needed after settling, which does nothing while a transfer is running with its line
    // open.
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
        // Integer division rounds down: 99 of 100 gives 23 hashes, so the last one appears only
        // when the position reaches the maximum.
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
    // Cleared first, so the line is settled once per transfer however many events follow.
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
