#pragma once

#include "catalogue/PatchCatalogue.h"
#include "transfer/NumberedRows.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace patchwell {

// Which catalogue the checked mode button browses: "Load From DB" the Windows patch
// catalogue with its OS-versions patches, "Import DB" the imported patches (the numbered
// rows alone: the OS-versions patches kept from an earlier load were never part of the
// import's list), "Third Party" the applications; "Download Patches" (or no button yet)
// none.
enum class BrowseCatalogue { None, Windows, Imported, ThirdParty };

class CatalogueSearchIndex;

// A combo text as a filter: "All", in any letter case, restricts nothing.
QString ComboFilter(const QString& comboText);

// The rows of the list for the two combo texts, numbered from 1 across both containers.
std::vector<QStringList> RefillFromSelection(const PatchCatalogue& catalogue,
                                             BrowseCatalogue browsed, const QString& bitText,
                                             const QString& versionText);

// The rows of the list after the search text became searchText; nullopt when the list
// stays as it is (one or two characters, or no catalogue to search). An empty text
// gives the rows of RefillFromSelection.
std::optional<std::vector<QStringList>> SearchRows(const PatchCatalogue& catalogue,
                                                   BrowseCatalogue browsed, const QString& bitText,
                                                   const QString& versionText,
                                                   const QString& searchText);

// The same on an index of the catalogue, made once for many changes of the texts.
std::vector<QStringList> RefillFromSelection(const CatalogueSearchIndex& index,
                                             BrowseCatalogue browsed, const QString& bitText,
                                             const QString& versionText);
std::optional<std::vector<QStringList>> SearchRows(const CatalogueSearchIndex& index,
                                                   BrowseCatalogue browsed, const QString& bitText,
                                                   const QString& versionText,
                                                   const QString& searchText);

// The same rows picked from the index's tables, which a list of many rows takes without
// a copy of their texts (EngineObserver::NumberedRowsAppended).
NumberedRows SelectionNumberedRows(const CatalogueSearchIndex& index, BrowseCatalogue browsed,
                                   const QString& bitText, const QString& versionText);
std::optional<NumberedRows> SearchNumberedRows(const CatalogueSearchIndex& index,
                                               BrowseCatalogue browsed, const QString& bitText,
                                               const QString& versionText,
                                               const QString& searchText);

} // namespace patchwell
