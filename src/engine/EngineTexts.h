#pragma once

#include "catalogue/LoadObserver.h"
#include "transfer/PackageTree.h"

#include <QString>
#include <QStringList>

namespace patchwell {

// The program's own words for the engine's facts, which the window shows in its boxes
// and status line and the command line prints.

// The box that says what a load could not do.
QString ProblemMessage(const LoadProblem& problem);

inline constexpr auto kDatabaseNotFound = u"Database not found";
inline constexpr auto kDownloadingFailed = u"Downloading Failed";
inline constexpr auto kWalkAbandoned = u"Downloading Failed !!!";
inline constexpr auto kNothingChecked = u"Please select at least one patch to download";

// A package as the status line names it: "KB OSVERSION BIT".
QString PackageLabel(const PackageRow& row);
// The status line while these packages download, cut to the line's 99 characters.
QString DownloadingStatus(const QStringList& labels);

} // namespace patchwell
