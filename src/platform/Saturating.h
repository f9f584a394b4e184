#pragma once

#include <cstdint>
#include <limits>

namespace patchwell {

// Sizes read from databases and servers can be anything: their sum stops at the
// largest value instead of overflowing.
inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace patchwell
