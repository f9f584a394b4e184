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

// Downloads the packages, starting them in the given order from the calling (download)
// thread, and reports each end by serial. With parallel 1 each package ends before the
// next starts; with more, up to that many transfers run side by side on threads of their
// own, never two on one file, and the progress strip shows the bytes of the whole run.
// Holds at the context's pause gate before every package start (the transfers hold at it
// too); once the stop token is triggered it reports nothing more.
WalkSummary DownloadPackages(const DownloadContext& context, const QString& programFolder,
                             const std::vector<ListedPackage>& packages,
                             const FindOsVersionsGroup& findGroup, int parallel = 1);

} // namespace patchwell
