/*
 * Adds up a download run's bytes from its package and transfer events and makes the status text
 * from them. Two sums run side by side: progress counts an ended package at its planned size, the
 * rate counts what arrived. Begin has to come first, as it resets everything and stores the plan
 * that the rest reads.
 */
#include "engine/RunTally.h"

#include "engine/EngineTexts.h"
#include "platform/Saturating.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
// The rate is what arrived over this much of the recent past: steady, yet quick to follow
// a change of speed.
constexpr std::chrono::seconds kRateWindow{5};
constexpr std::chrono::milliseconds kShortestRateSpan{500};
} // namespace

void RunTally::Begin(const RunPlan& plan, bool wholeRun, Clock::time_point now)
{
    *this = RunTally();
    m_plan = plan;
    m_wholeRun = wholeRun;
    Sample(now);
}

void RunTally::PackageStarted()
{
    ++m_started;
}

void RunTally::PackageEnded(const PackageEnd& end, Clock::time_point now)
{
    // The transfer figure already covers all packages here, so adding an ended one would count it
    // twice.
    if (m_wholeRun)
        return;
    m_done = SaturatingAdd(m_done, CountedBytes(m_plan.PlannedSize(end.id), end.bytes));
    m_arrived = SaturatingAdd(m_arrived, end.bytes);
    m_current = 0;
    Sample(now);
}

void RunTally::TransferStarted()
{
    if (!m_wholeRun)
        m_current = 0;
}

void RunTally::TransferProgress(std::int64_t received, Clock::time_point now)
{
    m_current = std::max<std::int64_t>(0, received);
    Sample(now);
}

void RunTally::Hold(bool held)
{
    m_held = held;
    m_samples.clear();
}

std::int64_t RunTally::Progress() const
{
    return m_wholeRun ? m_current : SaturatingAdd(m_done, m_current);
}

void RunTally::Sample(Clock::time_point now)
{
    if (m_held)
        return;
    const std::int64_t arrived = m_wholeRun ? m_current : SaturatingAdd(m_arrived, m_current);
    m_samples.emplace_back(now, arrived);
    // The oldest sample goes only when the next is itself 5 s old: with samples at 0, 3, 6 and 8
    // s, the one at 0 is dropped and the span stays 5 s.
    while (m_samples.size() > 2 && now - m_samples[1].first >= kRateWindow)
        m_samples.pop_front();
}

QString RunTally::Text() const
{
    // One unknown size makes the total unknown, passed on as -1.
    const std::int64_t total = m_plan.runUnknownSizes == 0 ? m_plan.runKnownBytes : -1;
    const QString progress = RunStatusText(
        std::max(m_started, 1), static_cast<int>(m_plan.packages.size()), Progress(), total);
    if (m_held)
        return progress + u"\nPaused"_s;
    QString rate;
    if (m_samples.size() >= 2) {
        const auto span = m_samples.back().first - m_samples.front().first;
        if (span >= kShortestRateSpan) {
            const std::int64_t remaining =
                total >= 0 ? std::max<std::int64_t>(0, total - Progress()) : -1;
            rate = RateText(m_samples.back().second - m_samples.front().second,
                            std::chrono::duration_cast<std::chrono::milliseconds>(span).count(),
                            remaining);
        }
    }
    return rate.isEmpty() ? progress : progress + u'\n' + rate;
}

} // namespace patchwell
