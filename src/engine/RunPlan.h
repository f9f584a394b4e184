#pragma once

#include "model/PackageRecord.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace patchwell {

// What a download run of some ids would do, before it starts: each package once, in run
// order, whether it is whole in the tree already, and what the others come to. Both
// front ends ask the engine for it (PatchEngine::Plan), for the free-space question,
// a dry run and the run's progress.
struct RunPlan
{
    struct Package
    {
        PackageRecord record;
        bool present = false; // whole in the tree: the run fetches nothing for it
    };
    std::vector<Package> packages;

    // The packages to fetch: their count, the bytes of those whose size is known, and
    // how many have none.
    int toFetch = 0;
    std::int64_t knownBytes = 0;
    int unknownSizes = 0;
    // The same over every package of the run, present ones included: the figure a run's
    // progress counts up to.
    std::int64_t runKnownBytes = 0;
    int runUnknownSizes = 0;
    // Free space where the tree lives; nullopt when it cannot be told.
    std::optional<std::int64_t> freeBytes;

    int Present() const { return static_cast<int>(packages.size()) - toFetch; }
    bool Fits() const { return !freeBytes || knownBytes <= *freeBytes; }
    // The size the run expects of a package, 0 when not known or not planned.
    std::int64_t PlannedSize(const PatchId& id) const
    {
        const auto found = m_sizes.find(id);
        return found != m_sizes.end() ? found->second : 0;
    }
    void IndexSizes()
    {
        m_sizes.clear();
        for (const Package& package : packages)
            m_sizes.emplace(package.record.id, package.record.size);
    }

private:
    std::unordered_map<PatchId, std::int64_t> m_sizes;
};

} // namespace patchwell
