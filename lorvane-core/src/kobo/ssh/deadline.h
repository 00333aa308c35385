#pragma once

#include <chrono>
#include <cstdint>

namespace lorvane {

using SteadyTime = std::chrono::steady_clock::time_point;

// a + b, or the largest value when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The moment `seconds` after `from`; far future when it does not fit the clock.
SteadyTime deadline_after(SteadyTime from, std::uint64_t seconds);

// Whole milliseconds left before the deadline, 0 when it passed, at most `cap`.
int millis_left(SteadyTime deadline, int cap = 1000 * 60 * 60);

} // namespace lorvane
