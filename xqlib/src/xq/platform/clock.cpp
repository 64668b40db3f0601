/*
 * Reads the kernel's monotonic and real-time clocks through one helper and returns them as chrono
 * durations. Monotonic readings go through a replaceable function pointer, which all threads
 * share, while the wall clock is always the system's.
 */
#include <xq/platform/clock.hpp>

#include <atomic>

#include <time.h>

namespace xq::platform {
namespace {

std::atomic<clock_source> monotonic_source = system_monotonic_time;

std::chrono::nanoseconds read_clock(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

} // namespace

std::chrono::nanoseconds monotonic_time()
{
    return monotonic_source.load(std::memory_order_relaxed)();
}

std::chrono::nanoseconds system_monotonic_time()
{
    return read_clock(CLOCK_MONOTONIC);
}

void steer_monotonic_time(clock_source source)
{
    // The pointer is never null, so monotonic_time() can call it unchecked.
    monotonic_source = source ? source : system_monotonic_time;
}

std::chrono::milliseconds wall_time()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_REALTIME));
}

std::chrono::seconds local_time_offset(std::chrono::milliseconds wall_time)
{
    const time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_time).count();
    // Starts at zero, so a failed conversion gives an offset of 0.
    tm local{};
    localtime_r(&seconds, &local);
    // Seconds east of UTC, with daylight saving as it applies at that moment: 7200 for two hours
    // ahead.
    return std::chrono::seconds{local.tm_gmtoff};
}

} // namespace xq::platform
