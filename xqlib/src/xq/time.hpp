// The wall clock, the high-resolution counter and the monotonic time that everything scheduled runs on.
#pragma once

#include <xq/status.hpp>

#include <chrono>
#include <compare>
#include <cstdint>

/// A point in time or a duration. Normalised, both members have the same sign and msec is within a second.
/// Any std::chrono duration converts to it.
struct xq_time_val {
    std::int64_t sec = 0;
    std::int32_t msec = 0;

    constexpr xq_time_val() = default;
    constexpr xq_time_val(std::int64_t seconds, std::int32_t milliseconds) : sec{seconds}, msec{milliseconds} {}

    template <class Rep, class Period>
    constexpr xq_time_val(std::chrono::duration<Rep, Period> duration)
    {
        const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        sec = total / 1000;
        msec = static_cast<std::int32_t>(total % 1000);
    }

    constexpr std::chrono::milliseconds duration() const { return std::chrono::milliseconds{sec * 1000 + msec}; }

    friend constexpr xq_time_val operator+(xq_time_val a, xq_time_val b) { return a.duration() + b.duration(); }
    friend constexpr xq_time_val operator-(xq_time_val a, xq_time_val b) { return a.duration() - b.duration(); }
    friend constexpr bool operator==(xq_time_val a, xq_time_val b) { return a.duration() == b.duration(); }
    friend constexpr auto operator<=>(xq_time_val a, xq_time_val b) { return a.duration() <=> b.duration(); }
};

constexpr void xq_time_val_normalize(xq_time_val *time)
{
    *time = time->duration();
}

struct xq_parsed_time {
    int wday = 0; ///< 0 is Sunday.
    int day = 0;  ///< From 1.
    int mon = 0;  ///< From 0.
    int year = 0;
    int sec = 0;
    int min = 0;
    int hour = 0;
    int msec = 0;
};

/// Time since 1970 as the local clock shows it: for log lines and displays.
xq_time_val xq_time_get_local();
/// Time since 1970 in UTC: for whatever is sent to a peer.
xq_time_val xq_time_get_utc();
/// The calendar date and time of either reading.
xq_parsed_time xq_time_decode(xq_time_val time);

/// A reading of the high-resolution counter. Media code also counts samples in it.
using xq_timestamp = std::uint64_t;

xq_timestamp xq_timestamp_get();

/// Counts per second: the counter is in nanoseconds.
constexpr std::uint64_t xq_timestamp_get_freq()
{
    return 1'000'000'000;
}

std::uint32_t xq_timestamp_elapsed_msec(xq_timestamp start, xq_timestamp stop);
xq_time_val xq_timestamp_elapsed_time(xq_timestamp start, xq_timestamp stop);

/// The counter as a time value. Tests can steer it.
xq_time_val xq_monotonic_time_get();
