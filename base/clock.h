// Time for the whole system, replaceable in tests. Wall time is what rows
// store (seconds or nanoseconds since the Unix epoch); monotonic time measures
// intervals and deadlines and is never replaced.
#pragma once
#include <cstdint>
#include <functional>

namespace tav::clock {

// Wall-clock nanoseconds since the Unix epoch (the replaceable clock).
std::int64_t now_ns();
// Wall-clock seconds as a double.
double time();
// Whole seconds since the epoch, fraction cut off.
std::int64_t now_s();
// Monotonic seconds, for deadlines.
double monotonic();

// Replaces the wall clock for the calling process; nullptr restores the real
// one. Tests only.
void set_for_test(std::function<std::int64_t()> wall_ns);

}  // namespace tav::clock
