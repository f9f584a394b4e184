#pragma once

#include "catalogue/PatchCatalogue.h"

#include <QStringList>
#include <vector>

namespace patchwell {

// The rows of the "Download Patches" listing: every recorded package once, in ascending
// url order, numbered from 1.
std::vector<QStringList> DownloadedPatchRows(const PatchCatalogue& catalogue);

} // namespace patchwell
