#include "kobo/ssh/deadline.h"

#include <algorithm>
#include <limits>

namespace lorvane {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

SteadyTime deadline_after(SteadyTime from, std::uint64_t seconds)
{
    // A century is "never" for a device call and keeps the clock arithmetic
    // far from overflowing.
    constexpr std::uint64_t far = 100ull * 365 * 24 * 60 * 60;
    return from + std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, far)));
}

int millis_left(SteadyTime deadline, int cap)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>(std::min<std::int64_t>(left.count(), cap));
}

} // namespace lorvane
