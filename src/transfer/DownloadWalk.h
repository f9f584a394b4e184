#pragma once

#include "model/PackageRecord.h"
#include "model/PackageTree.h"
#include "transfer/DownloadFile.h"
#include "transfer/RunObserver.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace patchwell {

// Downloads the packages, starting them in the given order from the calling (download)
// thread, and reports each end by id. Up to `parallel` transfers run side by side on
// threads of their own, never two on one file: with 1 each package ends before the next
// starts and the strip shows each transfer; with more the strip shows the bytes of the
// whole run. Every report reaches the observer from the calling thread.
// Holds at the context's pause gate before every package start (the transfers hold at it
// too); once the stop token is triggered it reports nothing more. Each package goes
// where the tree puts it, and one already whole there is not fetched again; the
// folders a failed package leaves empty go when the run ends.
WalkSummary DownloadPackages(const DownloadContext& context, const PackageTree& tree,
                             const std::vector<PackageRecord>& packages, int parallel = 1);

} // namespace patchwell
