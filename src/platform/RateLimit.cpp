#include "platform/RateLimit.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace patchwell {

RateLimit::RateLimit(std::int64_t bytesPerSecond)
    : m_rate(std::max<std::int64_t>(bytesPerSecond, 1))
{}

RateLimit::Clock::time_point RateLimit::Schedule(std::int64_t bytes, Clock::time_point now)
{
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(m_rate)));
    std::lock_guard lock(m_mutex);
    // An idle budget does not save up beyond the burst.
    m_paidUntil = std::max(m_paidUntil, now) + cost;
    return std::max(now, m_paidUntil - kBurst);
}

std::optional<std::int64_t> ParseRate(const QString& text)
{
    QString number = text.trimmed();
    double unit = 1;
    if (!number.isEmpty()) {
        switch (number.back().toLower().unicode()) {
        case u'k':
            unit = 1024.0;
            break;
        case u'm':
            unit = 1024.0 * 1024.0;
            break;
        case u'g':
            unit = 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
        }
        if (unit > 1)
            number.chop(1);
    }
    // Digits and at most one point: no sign, exponent, "inf" or "nan".
    if (number.isEmpty() || number.count(u'.') > 1 ||
        std::any_of(number.cbegin(), number.cend(),
                    [](QChar c) { return !(c.isDigit() && c.unicode() < 128) && c != u'.'; }))
        return std::nullopt;
    bool ok = false;
    const double value = number.toDouble(&ok) * unit;
    constexpr double kLargest = 1024.0 * 1024.0 * 1024.0 * 1024.0; // a TiB a second
    if (!ok || !std::isfinite(value) || value > kLargest)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(value));
}

} // namespace patchwell
