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
    }
    if (released.empty())
        return;
    // Clear is called from the loaders' threads and the caller's alike.
    std::lock_guard releaseLock(m_releaseMutex);
    if (m_release.joinable())
        m_release.join();
    m_release = std::jthread([rows = std::move(released)]() mutable { rows.clear(); });
}

void ShownRows::Append(const NumberedRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_numbered.push_back(rows);
}

std::vector<ListedPackage> ShownRows::Packages(const std::vector<PatchId>& ids) const
{
    std::unordered_map<PatchId, std::size_t> wanted;
    for (std::size_t i = 0; i < ids.size(); ++i)
        wanted.try_emplace(ids[i], i);
    std::vector<std::optional<ListedPackage>> found(ids.size());

    std::lock_guard lock(m_mutex);
    for (const NumberedRows& rows : m_numbered) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row) {
            PackageRow package = rows.Package(row);
            const auto match = wanted.find(PatchId::Of(package));
            if (match == wanted.end() || found[match->second])
                continue;
            found[match->second] =
                ListedPackage{match->first, std::move(package), rows.SizeBytes(row)};
        }
    }

    std::vector<ListedPackage> packages;
    packages.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (found[i] && wanted.at(ids[i]) == i)
            packages.push_back(std::move(*found[i]));
    }
    return packages;
}

} // namespace patchwell
