#pragma once

#include "catalogue/NumberedRows.h"
#include "engine/EngineTexts.h"
#include "model/CatalogueKind.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace patchwell {

// What the progress line of a download run shows.
struct RunProgress
{
    int ended = 0;              // packages that ended so far
    int packages = 0;           // packages in the run
    QString underWay;           // what is under way, as the status line names it
    std::int64_t received = 0;  // bytes of the run so far
    std::int64_t expected = -1; // the bytes the run expects; negative: not known
    std::int64_t elapsedMs = 0; // since the first byte
    std::int64_t rateBytes = 0; // bytes that arrived in elapsedMs
};

// The progress line, at most width - 1 characters (a line as wide as the terminal would
// wrap on some): "[3/10] 62.1 MB of 466.0 MB 24.1 MB/s 0:16 left [####......] KB1 ...";
// what does not fit goes, the package name first, then the bar, the rate, the bytes.
QString RunProgressText(const RunProgress& progress, int width);

// What a download run came to: packages that arrived, were whole already, or failed (of
// which the publisher check rejected some), the bytes that arrived and those rejected.
struct RunCounts
{
    int downloaded = 0;
    int present = 0;
    int failed = 0;
    int rejected = 0;
    std::int64_t bytes = 0;
    std::int64_t rejectedBytes = 0;
};

// The last line of a download run: "downloaded 3, present 1, failed 0, 12.0 MB in 0:04",
// SIZE being what arrived, and "; rejected 1, 12.0 MB" after it when the publisher check
// refused packages.
QString RunSummaryLine(const RunCounts& counts, std::int64_t elapsedMs);

// Appends text from a catalogue, a server or a file name as a terminal line or a TSV row
// shows it: a control character as "\t", "\n", "\r" or "\xHH" (ESC as "\x1b", NUL as
// "\x00", C1 controls likewise), a line or paragraph separator or a bidirectional control
// as "\uHHHH"; everything else as it is. JSON output takes texts unescaped: its own
// escaping is exact.
void AppendShown(QString& out, QStringView text);
QString ShownText(QStringView text);
// The same, appended as UTF-8: the bytes ShownText(text).toUtf8() would give.
void AppendShownUtf8(QByteArray& out, QAnyStringView text);
void AppendShownLatin1(QByteArray& out, QLatin1StringView text);

// A list row's cells as `list`, `download` and their TSV rows show them: each escaped,
// the URL without its user information.
QStringList ShownCells(const QStringList& texts, qsizetype urlColumn);

// The list rows as `list --json` prints them: one object a row, with the patch's `id` and
// a member a column, named for what the column holds in that catalogue (a third-party row
// has an application and an update, not an OS version and a KB article; the URL without its
// user information); the serial (column 0) as a number, and the byte size (column 10)
// too when it is a whole number.
QJsonArray RowsAsJson(const std::vector<NumberedRows>& listed, CatalogueKind kind);

} // namespace patchwell
