// The system's clocks.
#pragma once

#include <chrono>

namespace xq::platform {

using clock_source = std::chrono::nanoseconds (*)();

/// The time that everything scheduled runs on: the system's, unless it is steered.
std::chrono::nanoseconds monotonic_time();
std::chrono::nanoseconds system_monotonic_time();

/// Lets a test be the monotonic clock; null gives it back to the system.
void steer_monotonic_time(clock_source source);

/// Since 1970, in UTC.
std::chrono::milliseconds wall_time();
/// What the local time zone adds to UTC at that time.
std::chrono::seconds local_time_offset(std::chrono::milliseconds wall_time);

} // namespace xq::platform
