#pragma once

#include "catalogue/NumberedRows.h"
#include "model/PackageRecord.h"

#include <QStringList>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace patchwell {

// What the listing holds, as the engine handed it out: the rows in the order they were
// added (not as a view sorts them). A download run finds its packages here by id, never
// in a widget. Shares the texts it is given; safe to use from any thread.
class ShownRows
{
public:
    void Clear();
    void Append(const NumberedRows& rows);
    // The rows of these ids are no longer shown (their packages left the tree).
    void Remove(const std::vector<PatchId>& ids);

    // The packages of the rows with these ids, in the order asked; an id that no row has
    // is left out, and one asked twice comes once.
    std::vector<PackageRecord> Packages(const std::vector<PatchId>& ids) const;

    ShownRows() = default;
    ~ShownRows();
    ShownRows(const ShownRows&) = delete;
    ShownRows& operator=(const ShownRows&) = delete;

private:
    mutable std::mutex m_mutex;
    // Frees the rows a Clear let go of: after a large load that takes as long as a
    // keystroke may, and the first keystroke after the load clears them.
    std::mutex m_releaseMutex;
    std::jthread m_release;
    std::vector<NumberedRows> m_numbered;
    // Where each id was first shown, made when first asked for: a listing nobody picks
    // from never computes an id. Covers the rows of m_numbered before m_indexedFrom.
    struct Place
    {
        std::size_t numbered;
        qsizetype row;
    };
    mutable std::unordered_map<PatchId, Place> m_index;
    mutable std::size_t m_indexedFrom = 0;
    std::unordered_set<PatchId> m_removed;
};

} // namespace patchwell
