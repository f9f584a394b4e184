/*
 * Turns the events of loads, database fetches and download runs into output: problems and a
 * self-redrawing progress line on standard error, JSON events and finished rows on standard
 * output. BeginRun resets the counters, the package and transfer events move them, and
 * DownloadEnded closes the run. The event and query methods take m_mutex; Say, Draw, EndLine,
 * Emit, FileOf and RunReceived do not, and are called with it held. Rows, marks and reasons stay
 * in memory for later queries.
 */
#include "cli/CliObserver.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "engine/DownloadLedger.h"
#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "engine/RunTally.h"
#include "model/PackageTree.h"
#include "platform/HttpClient.h"
#include "platform/Terminal.h"

#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Byte updates closer together than this do not redraw the line; the start or end of a package
// does so regardless.
constexpr std::chrono::milliseconds kDrawInterval{100};
constexpr std::chrono::milliseconds kEventInterval{500};
constexpr int kDefaultColumns = 80;
constexpr char kCaFileHint[] = " (is the server's certificate signed by a CA in --ca-file?)";

QString OutcomeWord(const PackageEnd& end)
{
    // Tested first, so a package that is not in place reads as failed even if wasPresent is set.
    if (!end.inPlace)
        return u"failed"_s;
    return end.wasPresent ? u"present"_s : u"downloaded"_s;
}

} // namespace

// Verbose() is read once, here, so --verbose must be taken in before the observer is made. Quiet()
// is asked again at each message.
CliObserver::CliObserver(QString command)
    : m_command(std::move(command)), m_terminal(IsCapableTerminal(kStandardError) && !Verbose())
{}

// Wipes a progress line still on screen, so that whatever the terminal shows next starts on a
// clean line.
CliObserver::~CliObserver()
{
    std::lock_guard lock(m_mutex);
    EndLine();
}

void CliObserver::Say(const QString& what, bool error)
{
    // An error is recorded and printed even under --quiet. A notice dropped by --quiet returns
    // before EndLine and leaves the progress line alone.
    if (error)
        m_failureSeen = true;
    else if (Quiet())
        return;
    EndLine();
    PrintProblem(m_command, what);
}

void CliObserver::LoadEnded(CatalogueKind kind, LoadOutcome outcome)
{
    std::lock_guard lock(m_mutex);
    if (outcome == LoadOutcome::Completed || outcome == LoadOutcome::Stopped)
        return;
    // An import that found nothing to read said why already.
    if (outcome == LoadOutcome::DatabaseNotFound && kind != CatalogueKind::Imported)
        Say(QString::fromUtf16(kDatabaseNotFound), true);
    // Reached by every outcome other than completed or stopped, also where nothing was printed
    // here, so that FailureSeen still tells of it.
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
    // Batches are kept in order of arrival, which is the order Listed, ListedIds and
    // ForEachRowsText give back.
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
        // An empty result means there is no new choice to show, and the text chosen earlier stays.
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
    std::lock_guard lock(m_mutex);
    // Counted apart from m_failureSeen, which Say sets as well, so that load problems can be told
    // from other failures.
    ++m_problems;
    Say(ProblemMessage(problem), true);
}

int CliObserver::ProblemsSeen() const
{
    std::lock_guard lock(m_mutex);
    return m_problems;
}

void CliObserver::BeginRun(const std::vector<Planned>& packages, bool sideBySide,
                           DownloadLedger* ledger)
{
    std::lock_guard lock(m_mutex);
    m_planned.clear();
    // The ledger is borrowed: it must live until DownloadEnded drops the pointer.
    m_ledger = ledger;
    // -1 stands for "no size known". The max below lifts it to 0 before the first addition: sizes
    // 0, 500 and 300 give -1, 500, 800.
    m_expected = -1;
    for (const Planned& package : packages) {
        // Of two packages with one id the first is kept here, while m_packages and m_expected
        // count both.
        m_planned.try_emplace(package.id, package);
        if (package.expectedSize > 0)
            m_expected = std::max<std::int64_t>(m_expected, 0) + package.expectedSize;
    }
    m_packages = static_cast<int>(packages.size());
    m_sideBySide = sideBySide;
    m_ended = 0;
    m_rejected = 0;
    m_rejectedBytes = 0;
    m_doneBytes = 0;
    m_transferReceived = 0;
    // A negative base makes the first progress report of the run start the rate measurement.
    m_rateBase = -1;
}

QString CliObserver::FileOf(const PatchId& id) const
{
    // An id outside the plan is shown as its own text, and a planned URL that yields no file name
    // is shown as the URL.
    const auto planned = m_planned.find(id);
    if (planned == m_planned.end())
        return id.ToText();
    return PackageFileName(planned->second.row.url).value_or(planned->second.row.url);
}

void CliObserver::DownloadStarted()
{
    std::lock_guard lock(m_mutex);
    m_underWay.clear();
}

void CliObserver::PackageStarted(const PatchId& id, const PackageRow& row)
{
    std::lock_guard lock(m_mutex);
    // Shown on the progress line: a catalogue's words reach the terminal escaped.
    m_underWay.emplace_back(id, ShownText(PackageLabel(row)));
    m_current = id;
    if (m_json) {
        QJsonObject event{{u"event"_s, u"packageStarted"_s},
                          {u"id"_s, id.ToText()},
                          {u"file"_s, FileOf(id)},
                          {u"url"_s, WithoutUserInfo(row.url)}};
        // The size is left out when unknown, so a reader of the events must not count on the
        // field.
        if (const auto planned = m_planned.find(id);
            planned != m_planned.end() && planned->second.expectedSize > 0)
            event.insert(u"expectedBytes"_s, static_cast<qint64>(planned->second.expectedSize));
        Emit(event);
    }
    Draw(true);
}

void CliObserver::PackageEnded(const PackageEnd& end)
{
    std::lock_guard lock(m_mutex);
    m_marks[end.id] = MarkOf(end);
    m_reasons[end.id] = end.reason;
    // Called with m_mutex held, so the ledger sees the ends of packages one after another.
    if (m_ledger)
        m_ledger->PackageEnded(end);
    ++m_ended;
    // An ended package counts in full, whatever became of it: the line ends full.
    const auto planned = m_planned.find(end.id);
    const std::int64_t full = RunTally::CountedBytes(
        planned != m_planned.end() ? planned->second.expectedSize : 0, end.bytes);
    m_doneBytes += full;
    // The check reads a body that arrived whole.
    if (!end.inPlace && end.failure == FailureKind::Signature) {
        // These bytes are also part of m_doneBytes: the rejected figure is a share of the total,
        // not an addition to it.
        ++m_rejected;
        m_rejectedBytes += full;
    }
    // The bytes have just moved into m_doneBytes; left here they would count twice. With 100 done
    // and 50 arriving the run stands at 150, and still does after the end, as 150 plus 0.
    if (!m_sideBySide)
        m_transferReceived = 0;
    std::erase_if(m_underWay, [&](const auto& package) { return package.first == end.id; });
    if (m_json) {
        QJsonObject event{{u"event"_s, u"packageEnded"_s},
                          {u"id"_s, end.id.ToText()},
                          {u"file"_s, FileOf(end.id)},
                          {u"outcome"_s, OutcomeWord(end)},
                          {u"bytes"_s, static_cast<qint64>(end.bytes)}};
        if (!end.reason.isEmpty())
            event.insert(u"reason"_s, end.reason);
        Emit(event);
    }
    // Only ids handed to ReportRowsAsTheyEnd get a line on standard output. The progress line is
    // wiped first because both streams may share a terminal, and the flush lets a pipe's reader
    // see each row at once.
    if (const auto row = m_reportedRows.find(end.id); row != m_reportedRows.end()) {
        EndLine();
        PrintOut((end.inPlace ? u"Downloaded\t"_s : u"Failed\t"_s) + row->second +
                 (end.reason.isEmpty() ? QString() : u'\t' + ShownText(end.reason)) + u'\n');
        std::fflush(stdout);
    }
    // Failures are printed in every mode. A success gets a line such as "[3/10] a.msu: present"
    // only where no progress line, JSON event or --quiet takes its place.
    if (!end.inPlace) {
        Say(FileOf(end.id) + u": "_s + end.reason +
                (end.failure == FailureKind::Tls ? QString::fromLatin1(kCaFileHint) : QString()),
            true);
    } else if (!m_terminal && !m_json && !Quiet()) {
        EndLine();
        PrintError(u"[%1/%2] %3: %4%5\n"_s.arg(m_ended)
                       .arg(m_packages)
                       .arg(ShownText(FileOf(end.id)), OutcomeWord(end),
                            end.wasPresent ? QString() : u", "_s + ByteText(end.bytes)));
    }
    Draw(true);
}

void CliObserver::DownloadEnded(const WalkSummary& summary)
{
    std::lock_guard lock(m_mutex);
    // Lets go of the borrowed ledger, which may be gone once the run is over.
    m_ledger = nullptr;
    m_underWay.clear();
    EndLine();
    // Having nothing checked is a notice and leaves FailureSeen alone; the two cases below count
    // as failures.
    if (!summary.checkedRowSeen)
        Say(QString::fromUtf16(kNothingChecked), false);
    if (summary.abandoned)
        Say(QString::fromUtf16(kWalkAbandoned), true);
    if (!summary.manifestProblem.isEmpty())
        Say(summary.manifestProblem, true);
}

void CliObserver::TransferStarted(std::int64_t)
{
    std::lock_guard lock(m_mutex);
    m_transferFailed = false;
    if (!m_sideBySide)
        m_transferReceived = 0;
    Draw(true);
}

// The received count is the current transfer's when packages go one at a time, and the whole run's
// when they go side by side; RunReceived evens this out.
void CliObserver::TransferProgress(std::int64_t received, std::int64_t)
{
    std::lock_guard lock(m_mutex);
    m_transferReceived = received;
    const std::int64_t run = RunReceived();
    const auto now = std::chrono::steady_clock::now();
    // Measurement also starts over when the total falls below the base, as when a transfer begins
    // again, since the rate would turn negative. A base of 4096 and a total of 12288 two seconds
    // later give 8192 bytes in 2000 ms.
    if (m_rateBase < 0 || run < m_rateBase) {
        m_rateBase = run;
        m_rateStart = now;
    }
    if (m_json && now - m_lastEvent >= kEventInterval) {
        m_lastEvent = now;
        QJsonObject event{{u"event"_s, u"progress"_s},
                          {u"ended"_s, m_ended},
                          {u"packages"_s, m_packages},
                          {u"receivedBytes"_s, static_cast<qint64>(run)}};
        if (m_expected >= 0)
            event.insert(u"expectedBytes"_s, static_cast<qint64>(m_expected));
        Emit(event);
    }
    Draw(false);
}

void CliObserver::TransferFailed(const TransferFailure&)
{
    std::lock_guard lock(m_mutex);
    // The package's end, or the database's, says why.
    m_transferFailed = true;
}

void CliObserver::TransferEnded()
{
    std::lock_guard lock(m_mutex);
    if (!m_sideBySide)
        m_transferReceived = 0;
}

void CliObserver::DatabaseFetched(const QString& file, const DownloadOutcome& outcome)
{
    std::lock_guard lock(m_mutex);
    // Successes count too, so that DatabaseFetchEnded can tell whether all of them failed.
    ++m_fetched;
    if (outcome.result == DownloadResult::Failed)
        m_fetchFailures.emplace_back(file, outcome);
}

void CliObserver::DatabaseFetchEnded(int)
{
    std::lock_guard lock(m_mutex);
    // A TLS failure points to the CA file, and a failure to connect to the server hint if one is
    // set. Other causes, an HTTP status among them, get no hint.
    const auto hint = [&](const DownloadOutcome& outcome) -> QString {
        switch (outcome.failure) {
        case FailureKind::Tls:
            return QString::fromLatin1(kCaFileHint);
        case FailureKind::Refused:
        case FailureKind::TimedOut:
        case FailureKind::Network:
            return m_serverHint.isEmpty() ? QString() : u" ("_s + m_serverHint + u')';
        default:
            return {};
        }
    };
    const auto sameCause = [&](const DownloadOutcome& a, const DownloadOutcome& b) {
        // Two statuses are two causes; a refused connection is one whatever curl adds.
        return a.failure == b.failure &&
               (a.failure != FailureKind::HttpStatus || a.reason == b.reason);
    };
    // Three files that all timed out give one "all 3 files failed" line; two failures out of three
    // give a line each. A single file keeps its own line, which names it.
    const bool common =
        m_fetched > 1 && static_cast<int>(m_fetchFailures.size()) == m_fetched &&
        std::all_of(m_fetchFailures.begin(), m_fetchFailures.end(), [&](const auto& failure) {
            return sameCause(failure.second, m_fetchFailures.front().second);
        });
    if (common) {
        const DownloadOutcome& first = m_fetchFailures.front().second;
        Say(u"all %1 files failed: "_s.arg(m_fetched) + first.reason + hint(first), true);
    } else {
        for (const auto& [file, outcome] : m_fetchFailures)
            Say(file + u": "_s + outcome.reason + hint(outcome), true);
    }
    // Cleared only after the messages, since first refers into the list; the next fetch then
    // starts its count from zero.
    m_fetched = 0;
    m_fetchFailures.clear();
}

std::int64_t CliObserver::RunReceived() const
{
    // Side by side, m_transferReceived already covers the whole run, so adding m_doneBytes would
    // count ended packages twice.
    return m_sideBySide ? m_transferReceived : m_doneBytes + m_transferReceived;
}

void CliObserver::Draw(bool force)
{
    // m_packages is 0 until a run begins, so transfers before that, such as database fetches, draw
    // no line.
    if (!m_terminal || m_json || Quiet() || m_packages == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < kDrawInterval)
        return;
    m_lastDraw = now;
    QStringList labels;
    for (const auto& [id, label] : m_underWay)
        labels.append(label);
    RunProgress progress;
    progress.ended = m_ended;
    progress.packages = m_packages;
    // One package shows its label, several show "3 packages: a, b, c", and with none under way
    // value(0) gives an empty string instead of reading past the end.
    progress.underWay =
        (labels.size() > 1 ? u"%1 packages: "_s.arg(labels.size()) + labels.join(u", "_s)
                           : labels.value(0))
            .trimmed();
    progress.received = RunReceived();
    progress.expected = m_expected;
    if (m_rateBase >= 0) {
        progress.rateBytes = progress.received - m_rateBase;
        progress.elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_rateStart).count();
    }
    // The width is asked every time: a resized terminal gets a line that fits at once.
    const int width = TerminalColumns(kStandardError).value_or(kDefaultColumns);
    // Goes back to the first column and clears to the end, so no tail of a longer line remains. No
    // newline follows, hence the flag that tells EndLine there is something to wipe.
    PrintError(u"\r\x1b[K"_s + RunProgressText(progress, width));
    m_lineOpen = true;
}

// Has to run before other text goes to the terminal, which would otherwise run on from the
// progress text. Calling it again does nothing.
void CliObserver::EndLine()
{
    if (m_lineOpen) {
        PrintError(u"\r\x1b[K"_s);
        m_lineOpen = false;
    }
}

void CliObserver::Emit(const QJsonObject& event)
{
    // One compact object a line, flushed so that a reader can follow the run live. No EndLine is
    // needed, as Draw does nothing in JSON mode.
    PrintOut(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) + u'\n');
    std::fflush(stdout);
}

void CliObserver::ReportRowsAsTheyEnd(std::unordered_map<PatchId, QString> rows)
{
    std::lock_guard lock(m_mutex);
    // Replaces the earlier rows; a package that ended before this call gets no line.
    m_reportedRows = std::move(rows);
}

int CliObserver::RejectedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

std::int64_t CliObserver::RejectedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_rejectedBytes;
}

std::vector<NumberedRows> CliObserver::Listed() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk it without the lock while events go on arriving.
    return m_rows;
}

std::vector<PatchId> CliObserver::ListedIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<PatchId> ids;
    for (const NumberedRows& rows : m_rows) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row)
            ids.push_back(rows.Id(row));
    }
    return ids;
}

bool CliObserver::NothingListed() const
{
    std::lock_guard lock(m_mutex);
    // Also true when no batch has come at all.
    return std::all_of(m_rows.begin(), m_rows.end(),
                       [](const NumberedRows& rows) { return rows.IsEmpty(); });
}

// The view given to write is good only during that call, because the buffer is reused. The lock is
// held throughout, so events from other threads wait until the last chunk is out.
void CliObserver::ForEachRowsText(const std::function<void(QByteArrayView)>& write) const
{
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray text;
    // The extra room lets a row run past the chunk size, usually without a reallocation.
    text.reserve(kChunk + 4096);
    std::lock_guard lock(m_mutex);
    for (const NumberedRows& numbered : m_rows) {
        // Straight from the tables: no string is made for a row or a cell.
        for (qsizetype row = 0; row < numbered.RowCount(); ++row) {
            char digits[16];
            const auto end =
                std::to_chars(digits, digits + sizeof digits, numbered.Number(row)).ptr;
            // to_chars adds no terminator, so the length comes from the end pointer.
            text.append(digits, end - digits);
            const RowTable& table = numbered.TableOf(row);
            const qsizetype tableRow = numbered.TableRow(row);
            for (int column = 0; column < table.ColumnCount(); ++column) {
                text += '\t';
                const QAnyStringView cell = table.View(tableRow, column);
                // The table holds no serial: its columns start one to the left. Only a
                // URL with an "@" can hold user information.
                if (column == NumberedRows::kUrl - 1 && cell.visit([](auto view) {
                        // Only Latin-1 cells are searched for the "@"; a URL in another encoding
                        // goes through WithoutUserInfo regardless.
                        if constexpr (std::is_same_v<decltype(view), QLatin1StringView>)
                            return view.contains(u'@');
                        return true;
                    }))
                    AppendShownUtf8(text, WithoutUserInfo(cell.toString()));
                else
                    AppendShownUtf8(text, cell);
            }
            text += '\n';
            // Checked after a whole row, so no row is split between two calls; a chunk can exceed
            // 64 KiB by part of a row.
            if (text.size() >= kChunk) {
                write(text);
                text.resize(0); // keeps its room for the next rows
            }
        }
    }
    // Hands over the remainder; with no rows, write is not called.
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
    // A package that has not ended has no mark yet and gives None.
    return m_marks.value(id, RowMark::None);
}

QString CliObserver::Reason(const PatchId& id) const
{
    std::lock_guard lock(m_mutex);
    // Empty both for an unknown id and for a package that ended without a reason.
    return m_reasons.value(id);
}

void CliObserver::Notice(const QString& what)
{
    std::lock_guard lock(m_mutex);
    Say(what, false);
}

void CliObserver::PrintLine(const QString& line)
{
    std::lock_guard lock(m_mutex);
    EndLine();
    // Unlike Notice, this prints under --quiet too and puts no command name in front.
    PrintError(line + u'\n');
}

} // namespace patchwell
