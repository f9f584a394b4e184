#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace patchwell {

// One budget of bytes a second that every transfer of a run draws on, side by side or
// one after another: curl's own limit is per transfer and cannot be shared. Each
// received block is accounted as it arrives; the transfer that took it then waits until
// the budget has caught up, less a short burst, so that over any window the run receives
// at most the rate times the window plus the burst and one block.
class RateLimit
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBurst{100};

    explicit RateLimit(std::int64_t bytesPerSecond);

    std::int64_t BytesPerSecond() const { return m_rate; }

    // Accounts for bytes received at `now`, and returns when their transfer may take the
    // next ones: now, while the run is within its budget.
    Clock::time_point Schedule(std::int64_t bytes, Clock::time_point now);

private:
    const std::int64_t m_rate;
    std::mutex m_mutex;
    // When the budget will have paid for every byte accounted so far.
    Clock::time_point m_paidUntil{};
};

// "--limit-rate RATE": bytes a second as a whole or decimal number with an optional k, M
// or G (1024, 1024², 1024³, either case); 0 is no limit. nullopt for anything else.
std::optional<std::int64_t> ParseRate(const QString& text);

} // namespace patchwell
