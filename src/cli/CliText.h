#pragma once

#include "catalogue/CatalogueKind.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace patchwell {

// "0:07", "12:34", "1:02:03".
QString DurationText(std::int64_t seconds);

// A byte count as "512 B", "12.4 kB", "2.4 MB", "1.1 GB" (units of 1024, as the progress
// text's MB).
QString ByteText(std::int64_t bytes);

// The rate and the time left beside a transfer's bar, as download tools show them:
// "2.4 MB/s 0:12 left". `bytes` arrived in `elapsedMs`; `remaining` is what is still to
// come, negative when the size is unknown (then only the rate). Empty until a rate can
// be told.
QString RateText(std::int64_t bytes, std::int64_t elapsedMs, std::int64_t remaining);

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

// The line that ends a download run.
QString RunSummaryText(int downloaded, int failed, std::int64_t bytes, std::int64_t elapsedMs);

// The list rows as `list --json` prints them: one object a row, with the patch's `id` and
// a member a column, named for what the column holds in that catalogue (a third-party row
// has an application and an update, not an OS version and a KB article); the serial
// (column 0) and the byte size (column 10) as numbers when they are whole numbers.
QJsonArray RowsAsJson(const std::vector<QStringList>& rows, CatalogueKind kind);

} // namespace patchwell
