#pragma once

#include "catalogue/NumberedRows.h"
#include "catalogue/PatchCatalogue.h"
#include "model/CatalogueKind.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace patchwell {

// A search text shorter than this leaves the list as it is.
inline constexpr qsizetype kShortestSearch = 3;

// What the two filters let through: a value restricts the rows to it, none (or an empty
// value) restricts nothing.
struct PatchFilter
{
    std::optional<QString> bit;
    std::optional<QString> version;
};

// The filters and the search browse one catalogue: Windows, the Windows catalogue with
// its OS-versions patches; Imported, the imported patches alone (the OS-versions patches
// kept from an earlier load were never part of the import's list); ThirdParty, the
// applications. Downloaded browses nothing: the downloaded listing is not filtered.

class CatalogueSearchIndex;

// The rows of the list for the filter, numbered from 1 across both containers.
std::vector<QStringList> RefillFromSelection(const PatchCatalogue& catalogue, CatalogueKind browsed,
                                             const PatchFilter& filter);

// The rows of the list after the search text became searchText; nullopt when the list
// stays as it is (one or two characters, or no catalogue to search). An empty text
// gives the rows of RefillFromSelection.
std::optional<std::vector<QStringList>> SearchRows(const PatchCatalogue& catalogue,
                                                   CatalogueKind browsed, const PatchFilter& filter,
                                                   const QString& searchText);

// The same on an index of the catalogue, made once for many changes of the texts.
std::vector<QStringList> RefillFromSelection(const CatalogueSearchIndex& index,
                                             CatalogueKind browsed, const PatchFilter& filter);
std::optional<std::vector<QStringList>> SearchRows(const CatalogueSearchIndex& index,
                                                   CatalogueKind browsed, const PatchFilter& filter,
                                                   const QString& searchText);

// The same rows picked from the index's tables, which a list of many rows takes without
// a copy of their texts.
NumberedRows SelectionNumberedRows(const CatalogueSearchIndex& index, CatalogueKind browsed,
                                   const PatchFilter& filter);
std::optional<NumberedRows> SearchNumberedRows(const CatalogueSearchIndex& index,
                                               CatalogueKind browsed, const PatchFilter& filter,
                                               const QString& searchText);

} // namespace patchwell
