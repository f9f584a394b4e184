#include "engine/BulkListing.h"

#include <array>

namespace patchwell {

NumberedRows DownloadedPatchNumberedRows(const PatchCatalogue& catalogue)
{
    constexpr std::size_t kSources = 3;
    std::array<RowTable, kSources> tables;
    tables.fill(RowTable(kRowTextCount));
    std::vector<std::pair<std::size_t, qsizetype>> order;
    order.reserve(catalogue.m_downloadedPatches.size());
    for (const auto& [key, entry] : catalogue.m_downloadedPatches) {
        const auto table = static_cast<std::size_t>(entry.source);
        AppendRowTexts(tables[table], entry, entry.osVersion);
        order.emplace_back(table, tables[table].RowCount() - 1);
    }
    NumberedRows rows(1);
    for (std::size_t table = 0; table < kSources; ++table)
        rows.PickFrom(tables[table], static_cast<PackageSource>(table));
    rows.Reserve(static_cast<qsizetype>(order.size()));
    for (const auto& [table, row] : order)
        rows.PickAt(table, row);
    return rows;
}

std::vector<QStringList> DownloadedPatchRows(const PatchCatalogue& catalogue)
{
    return DownloadedPatchNumberedRows(catalogue).ToLists();
}

} // namespace patchwell
