#pragma once

#include "engine/RunPlan.h"
#include "model/PatchId.h"
#include "transfer/RunObserver.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace patchwell {

// How far a download run got, for the line beside the strip and the command line's
// progress line alike: the packages started of those planned, the bytes of the run
// (each ended package counted in full once, by CountedBytes, so that the figure ends at
// the total) and the rate over the last few seconds.
class RunTally
{
public:
    // What an ended package adds to the run's bytes: its planned size when known, else
    // what arrived.
    static std::int64_t CountedBytes(std::int64_t plannedSize, std::int64_t arrived)
    {
        return plannedSize > 0 ? plannedSize : arrived;
    }

    using Clock = std::chrono::steady_clock;

    // wholeRun: the strip's transfer events count the whole run (packages side by side),
    // not one package.
    void Begin(const RunPlan& plan, bool wholeRun, Clock::time_point now);
    void PackageStarted();
    void PackageEnded(const PackageEnd& end, Clock::time_point now);
    void TransferStarted();
    void TransferProgress(std::int64_t received, Clock::time_point now);
    // Paused or resumed: the rate starts afresh after a pause.
    void Hold(bool held);

    // "Package 2 of 5, 18.3 MB of 466.0 MB" and, on a second line, the rate and the time
    // left, or "Paused".
    QString Text() const;

private:
    void Sample(Clock::time_point now);
    std::int64_t Progress() const;

    RunPlan m_plan;
    bool m_wholeRun = false;
    bool m_held = false;
    int m_started = 0;
    std::int64_t m_done = 0;    // ended packages, counted in full
    std::int64_t m_arrived = 0; // the bytes that really came, for the rate
    std::int64_t m_current = 0; // the transfer under way
    std::deque<std::pair<Clock::time_point, std::int64_t>> m_samples;
};

} // namespace patchwell
