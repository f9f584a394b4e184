#pragma once

#include "transfer/DownloadFile.h"
#include "model/PackageTree.h"
#include "model/PatchId.h"
#include "transfer/RunObserver.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace patchwell {

// One package of a download run: its identity and the texts of its row that decide
// where it goes and how long it is.
struct ListedPackage
{
    PatchId id;
    PackageRow row;
    std::int64_t expectedSize = 0; // column 10
};

// Downloads the packages, starting them in the given order from the calling (download)
// thread, and reports each end by id. Up to `parallel` transfers run side by side on
// threads of their own, never two on one file: with 1 each package ends before the next
// starts and the strip shows each transfer; with more the strip shows the bytes of the
// whole run. Every report reaches the observer from the calling thread.
// Holds at the context's pause gate before every package start (the transfers hold at it
// too); once the stop token is triggered it reports nothing more.
WalkSummary DownloadPackages(const DownloadContext& context, const QString& programFolder,
                             const std::vector<ListedPackage>& packages,
                             const FindOsVersionsGroup& findGroup, int parallel = 1);

} // namespace patchwell
