#pragma once

#include "transfer/DownloadFile.h"
#include "transfer/EngineObserver.h"
#include "transfer/PackageTree.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace patchwell {

// One package of a download run: the serial of its list row and the texts of that row
// that decide where it goes and how long it is.
struct ListedPackage
{
    int serial = 0;
    PackageRow row;
    std::int64_t expectedSize = 0; // column 10
};

// Downloads the packages in the given order on the calling (download) thread, reporting
// each end by serial. Holds at the context's pause gate before every package; once the
// stop token is triggered it reports nothing more.
WalkSummary DownloadPackages(const DownloadContext& context, const QString& programFolder,
                             const std::vector<ListedPackage>& packages,
                             const FindOsVersionsGroup& findGroup);

} // namespace patchwell
