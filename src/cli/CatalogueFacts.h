#pragma once

#include "engine/CatalogueFilter.h"
#include "model/CatalogueKind.h"
#include "platform/Error.h"
#include "platform/Settings.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace patchwell {

class PackageTree;
class PatchEngine;
struct ListFilter;

// What a loaded catalogue holds for the filters, whatever the package tree holds
// already (the listing leaves out what is whole there): the values its rows offer to the
// two filters, and how many of its packages the filters select that are whole in the tree.
struct CatalogueFacts
{
    QStringList bits;     // the OS bits of its rows; empty where the bit filters nothing
    QStringList versions; // the OS versions (the applications of third-party)
    int presentSelected = 0;
    bool searched = false; // the search text was long enough to search
};

// presentSelected counts the packages the filter and the search text (when it searches
// at all) let through, as the listing would if they were not whole.
CatalogueFacts ReadCatalogueFacts(const PatchEngine& engine, CatalogueKind kind,
                                  const PatchFilter& filter, const QString& search = {});

// Records the packages of the loaded catalogue that are whole in the tree but that its
// manifest lacks (a run killed between putting them in place and recording them), so
// that the tree verifies whole: no transfer, a read of each. The failures, if any.
std::vector<Error> RecordUnrecordedPackages(const PatchEngine& engine, const PackageTree& tree,
                                            CatalogueKind kind);

// A filter value that matches no row of a catalogue: the value as it was given, the
// catalogue, and what the catalogue offers ("it offers X64, X86 (or All)").
struct UnmatchedFilter
{
    QString source;
    QString catalogue;
    QString offered;
};
std::vector<UnmatchedFilter> UnmatchedFilters(const CatalogueFacts& facts, CatalogueKind kind,
                                              const ListFilter& filter);
// One line for the same value in one or more catalogues: "--bit x86 matches no row of the
// windows catalogue; it offers X64, X86 (or All)", or "... matches no row of the windows
// catalogue (it offers ...) nor of the third-party catalogue (it offers ...)".
QString UnmatchedFilterText(const std::vector<UnmatchedFilter>& sameSource);

// One line for each filter value that matches no row of the catalogue, naming the value
// as it was given and the values the catalogue offers; empty when each matches a row.
QStringList UnmatchedFilterLines(const CatalogueFacts& facts, CatalogueKind kind,
                                 const ListFilter& filter);

// Why the file an import names is no patch list (it holds no import line), or empty; a
// file that cannot be read is left to the load, which says so.
QString ImportFileProblem(const QString& path, const ScrambleKey& key);

} // namespace patchwell
