/*
 * Holds the listed rows and finds packages in them by id. Append and Remove only store what they
 * get; Packages extends the id index from where the last lookup stopped. Clear swaps the rows out
 * under m_mutex and frees them on a thread of its own.
 */
#include "engine/ShownRows.h"

#include <optional>
#include <unordered_map>

namespace patchwell {

ShownRows::~ShownRows()
{
    if (m_release.joinable())
        m_release.join();
}

void ShownRows::Clear()
{
    std::vector<NumberedRows> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_numbered);
        m_index.clear();
        m_indexedFrom = 0;
        m_removed.clear();
    }
    if (released.empty())
        return;
    // Clear is called from the loaders' threads and the caller's alike.
    std::lock_guard releaseLock(m_releaseMutex);
    // An earlier release is waited for first, outside m_mutex, so lookups go on meanwhile.
    if (m_release.joinable())
        m_release.join();
    m_release = std::jthread([rows = std::move(released)]() mutable { rows.clear(); });
}

void ShownRows::Append(const NumberedRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_numbered.push_back(rows);
}

void ShownRows::Remove(const std::vector<PatchId>& ids)
{
    std::lock_guard lock(m_mutex);
    // The rows themselves stay; Packages skips these ids until the next Clear.
    m_removed.insert(ids.begin(), ids.end());
}

std::vector<PackageRecord> ShownRows::Packages(const std::vector<PatchId>& ids) const
{
    std::lock_guard lock(m_mutex);
    for (; m_indexedFrom < m_numbered.size(); ++m_indexedFrom) {
        const NumberedRows& rows = m_numbered[m_indexedFrom];
        // try_emplace keeps the first place when an id occurs again.
        for (qsizetype row = 0; row < rows.RowCount(); ++row)
            m_index.try_emplace(rows.Id(row), Place{m_indexedFrom, row});
    }
    std::vector<PackageRecord> packages;
    packages.reserve(ids.size());
    std::unordered_map<PatchId, bool> taken;
    for (const PatchId& id : ids) {
        const auto found = m_index.find(id);
        if (found == m_index.end() || m_removed.contains(id) || !taken.try_emplace(id, true).second)
            continue;
        packages.push_back(m_numbered[found->second.numbered].Record(found->second.row));
    }
    return packages;
}

} // namespace patchwell
