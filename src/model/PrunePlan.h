#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace patchwell {

// A package file of the tree: its path relative to the tree ("/" separated) and size.
struct TreeFile
{
    QString path;
    std::int64_t size = 0;
};

// What a prune would take out of the tree: the package files that no row of the loaded
// catalogues maps to, out of all the tree holds.
struct PrunePlan
{
    std::vector<TreeFile> remove;
    std::size_t treeFiles = 0;
    std::int64_t bytes = 0; // of the files to remove

    // The share of the tree's package files it removes, 0 to 1.
    double Share() const
    {
        return treeFiles == 0 ? 0.0
                              : static_cast<double>(remove.size()) / static_cast<double>(treeFiles);
    }
    // Wipe protection: more than maxShare (0 to 1) of the tree is too much to trust to
    // catalogues that may have come back short.
    bool ExceedsShare(double maxShare) const { return Share() > maxShare; }
};

} // namespace patchwell
