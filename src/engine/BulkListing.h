#pragma once

#include "catalogue/NumberedRows.h"
#include "catalogue/PatchCatalogue.h"

#include <QStringList>
#include <vector>

namespace patchwell {

// The rows of the "Download Patches" listing: every recorded package once, in ascending
// url order, numbered from 1, each placed by the rules of the catalogue it came from.
NumberedRows DownloadedPatchNumberedRows(const PatchCatalogue& catalogue);
std::vector<QStringList> DownloadedPatchRows(const PatchCatalogue& catalogue);

} // namespace patchwell
