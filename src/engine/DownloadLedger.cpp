/*
 * Sorts the packages of a download run into added, repaired and failed. The constructor must run
 * before the download, while the tree still shows which copies are damaged; PackageEnded then
 * collects the results by id, and End joins both.
 */
#include "engine/DownloadLedger.h"

#include "model/PackageTree.h"

namespace patchwell {

DownloadLedger::DownloadLedger(const RunPlan& plan, const PackageTree& tree)
{
    for (const RunPlan::Package& package : plan.packages) {
        const PackageTarget target = tree.Target(package.record);
        // A package the plan marks as present counts as whole without another check of the tree.
        const Wholeness found = package.present ? Wholeness::Whole : tree.Check(package.record);
        m_planned.push_back({package.record.id,
                             tree.RelativePath(target.filePath).value_or(package.record.row.url),
                             found == Wholeness::Damaged || found == Wholeness::WrongSize});
    }
}

void DownloadLedger::PackageEnded(const PackageEnd& end)
{
    m_ended.insert_or_assign(end.id, end);
}

DownloadRecord DownloadLedger::End(const WalkSummary& summary) const
{
    DownloadRecord record;
    for (const auto& [id, end] : m_ended)
        record.present += end.inPlace && end.wasPresent ? 1 : 0;
    // The summary's count includes packages already in place: 5 with 2 present gives 3.
    record.downloaded = summary.downloaded - record.present;
    record.failed = summary.failed;
    record.bytes = summary.bytes;
    for (const Planned& package : m_planned) {
        const auto ended = m_ended.find(package.id);
        // A package that never ended appears in no list.
        if (ended == m_ended.end())
            continue;
        if (!ended->second.inPlace)
            record.failures.emplace_back(package.path, ended->second.reason);
        else if (!ended->second.wasPresent)
            (package.damaged ? record.repaired : record.added).append(package.path);
    }
    return record;
}

} // namespace patchwell
