#pragma once

#include "catalogue/LoadObserver.h"
#include "model/PackageTree.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace patchwell {

// The program's own words for the engine's facts, which the window shows in its boxes
// and status line and the command line prints.

// The box that says what a load could not do.
QString ProblemMessage(const LoadProblem& problem);

inline constexpr auto kDatabaseNotFound = u"Database not found";
inline constexpr auto kDownloadingFailed = u"Downloading Failed";
inline constexpr auto kWalkAbandoned = u"Downloading Failed !!!";
inline constexpr auto kNothingChecked = u"Please select at least one patch to download";

// A package as the status line names it: "KB OSVERSION BIT", its empty words left out.
QString PackageLabel(const PackageRow& row);
// The status line while these packages download, cut at a word to the line's 99
// characters, "..." saying where.
QString DownloadingStatus(const QStringList& labels);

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

// What the checked rows come to before a run: "3 checked, 14.4 MB", with the packages
// whose size is not known counted apart ("+ 1 of unknown size").
QString CheckedText(int packages, std::int64_t knownBytes, int unknownSizes);
// The free space where the package tree lives: "212.4 GB free for RvWinUPD".
QString FreeSpaceText(std::int64_t bytes);
// The question before a run that may not fit: the space it needs and the space there is.
QString TooLittleSpaceText(std::int64_t needed, std::int64_t free);
// A run under way: "Package 2 of 5, 18.3 MB of 466.0 MB"; without a known total only the
// bytes that arrived.
QString RunStatusText(int started, int packages, std::int64_t received, std::int64_t total);

} // namespace patchwell
