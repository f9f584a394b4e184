#pragma once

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

// The line that ends a download run.
QString RunSummaryText(int downloaded, int failed, std::int64_t bytes, std::int64_t elapsedMs);

// The list rows as `list --json` prints them: one object a row, named by column; the
// serial (column 0) and the byte size (column 10) as numbers when they are whole numbers.
QJsonArray RowsAsJson(const std::vector<QStringList>& rows);

} // namespace patchwell
