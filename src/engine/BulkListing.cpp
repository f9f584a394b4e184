#include "engine/BulkListing.h"

namespace patchwell {

std::vector<QStringList> DownloadedPatchRows(const PatchCatalogue& catalogue)
{
    std::vector<QStringList> rows;
    rows.reserve(catalogue.m_downloadedPatches.size());
    int serial = 0;
    for (const auto& [url, entry] : catalogue.m_downloadedPatches)
        rows.push_back(PatchRowTexts(++serial, entry));
    return rows;
}

} // namespace patchwell
