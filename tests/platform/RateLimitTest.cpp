// The one budget of a run's transfers, judged on its schedule: no clock is waited on.
#include "platform/RateLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

using Clock = RateLimit::Clock;
using std::chrono::milliseconds;

TEST(RateLimitTest, ReadsTheRatesPeopleWrite)
{
    struct Case
    {
        QString text;
        std::optional<std::int64_t> bytes;
    };
    const Case cases[] = {
        {u"2M"_s, 2 * 1024 * 1024}, {u"500k"_s, 500 * 1024},
        {u"1.5K"_s, 1536},          {u"1g"_s, 1024LL * 1024 * 1024},
        {u"4096"_s, 4096},          {u" 0 "_s, 0},
        {u""_s, std::nullopt},      {u"-1M"_s, std::nullopt},
        {u"2MB"_s, std::nullopt},   {u"1e6"_s, std::nullopt},
        {u"inf"_s, std::nullopt},   {u"1.2.3"_s, std::nullopt},
        {u"M"_s, std::nullopt},     {u"99999999999999999999"_s, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ParseRate(test.text), test.bytes) << test.text.toStdString();
}

// Four transfers taking blocks as fast as they are let: over every window the schedule
// lets through at most the rate times the window, plus the burst and one block each.
TEST(RateLimitTest, TransfersSideBySideShareOneBudget)
{
    constexpr std::int64_t kRate = 2 * 1024 * 1024;
    constexpr std::int64_t kBlock = 128 * 1024;
    constexpr int kTransfers = 4;
    RateLimit limit(kRate);
    const Clock::time_point start{};
    std::vector<Clock::time_point> next(kTransfers, start);
    std::vector<std::pair<Clock::time_point, std::int64_t>> received;
    // Each transfer receives its next block as soon as it may, the earliest first.
    while (received.size() < 400) {
        const auto earliest = std::min_element(next.begin(), next.end());
        received.emplace_back(*earliest, kBlock);
        *earliest = limit.Schedule(kBlock, *earliest);
    }
    const auto burstBytes =
        static_cast<std::int64_t>(kRate * std::chrono::duration<double>(RateLimit::kBurst).count());
    for (const milliseconds window : {milliseconds(500), milliseconds(5000)}) {
        for (std::size_t first = 0; first < received.size(); ++first) {
            std::int64_t bytes = 0;
            for (std::size_t i = first;
                 i < received.size() && received[i].first < received[first].first + window; ++i)
                bytes += received[i].second;
            const double seconds = std::chrono::duration<double>(window).count();
            EXPECT_LE(bytes,
                      static_cast<std::int64_t>(kRate * seconds) + burstBytes + kTransfers * kBlock)
                << window.count() << " ms from block " << first;
        }
    }
    // Nor slower than the rate: the last block came once the budget had paid for all but
    // the transfers' first blocks, less the burst.
    const double took = std::chrono::duration<double>(received.back().first - start).count();
    const double paid = static_cast<double>((received.size() - kTransfers) * kBlock) / kRate;
    const double burst = std::chrono::duration<double>(RateLimit::kBurst).count();
    EXPECT_NEAR(took, paid - burst, 1e-3);
}

TEST(RateLimitTest, AnIdleBudgetSavesNoMoreThanItsBurst)
{
    RateLimit limit(1000);
    const Clock::time_point start{};
    EXPECT_EQ(limit.Schedule(50, start), start);
    // A minute idle, then a large block: it must wait for its cost less the burst only.
    const Clock::time_point later = start + std::chrono::minutes(1);
    EXPECT_EQ(limit.Schedule(1000, later), later + milliseconds(1000) - RateLimit::kBurst);
}

} // namespace
} // namespace patchwell
