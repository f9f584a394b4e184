#pragma once

#include "engine/RunPlan.h"
#include "transfer/RunObserver.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace patchwell {

class PackageTree;

// What one download run did to the tree, as the history keeps it.
struct DownloadRecord
{
    int downloaded = 0; // arrived in this run
    int present = 0;    // whole in the tree already
    int failed = 0;
    std::int64_t bytes = 0;
    // Paths in the tree of the packages put in place, of those among them that replaced
    // a damaged copy, and of each failure with its reason.
    QStringList added;
    QStringList repaired;
    std::vector<std::pair<QString, QString>> failures;
};

// Follows a download run package by package, for both front ends' history lines.
class DownloadLedger
{
public:
    // Before the run starts: where each package of the plan goes, and whether the copy
    // there now is damaged (what the run would repair).
    DownloadLedger(const RunPlan& plan, const PackageTree& tree);

    void PackageEnded(const PackageEnd& end);
    // The run as it ended, its packages in plan order.
    DownloadRecord End(const WalkSummary& summary) const;

private:
    struct Planned
    {
        PatchId id;
        QString path;
        bool damaged = false;
    };
    std::vector<Planned> m_planned;
    std::unordered_map<PatchId, PackageEnd> m_ended;
};

} // namespace patchwell
