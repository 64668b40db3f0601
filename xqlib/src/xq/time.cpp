/*
 * Reads the platform's wall and monotonic clocks and converts the results to the library's time
 * types. Wall times go through xq_time_decode to become calendar fields, while counter readings
 * are subtracted as nanoseconds and cut to milliseconds by xq_time_val.
 */
#include <xq/time.hpp>

#include <xq/platform/clock.hpp>

namespace chrono = std::chrono;

xq_time_val xq_time_get_local()
{
    // Read once, so that the offset is the one in force at the very instant it is added to.
    const chrono::milliseconds now = xq::platform::wall_time();
    return now + xq::platform::local_time_offset(now);
}

xq_time_val xq_time_get_utc()
{
    return xq::platform::wall_time();
}

xq_parsed_time xq_time_decode(xq_time_val time)
{
    const chrono::sys_time<chrono::milliseconds> point{time.duration()};
    // Rounds down, not towards zero, so the time of day is not negative before 1970: -1 ms gives
    // 31 December 1969, 23:59:59.999.
    const chrono::sys_days day = chrono::floor<chrono::days>(point);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss clock{point - day};
    return {
        .wday = static_cast<int>(chrono::weekday{day}.c_encoding()),
        .day = static_cast<int>(unsigned{date.day()}),
        .mon = static_cast<int>(unsigned{date.month()}) - 1,
        .year = int{date.year()},
        .sec = static_cast<int>(clock.seconds().count()),
        .min = static_cast<int>(clock.minutes().count()),
        .hour = static_cast<int>(clock.hours().count()),
        .msec = static_cast<int>(clock.subseconds().count()),
    };
}

xq_timestamp xq_timestamp_get()
{
    return static_cast<xq_timestamp>(xq::platform::monotonic_time().count());
}

std::uint32_t xq_timestamp_elapsed_msec(xq_timestamp start, xq_timestamp stop)
{
    return static_cast<std::uint32_t>(xq_timestamp_elapsed_time(start, stop).duration().count());
}

xq_time_val xq_timestamp_elapsed_time(xq_timestamp start, xq_timestamp stop)
{
    // The signed cast makes a stop before the start a negative time. Fractions of a millisecond
    // are dropped: 1,999,999 ns becomes 1 ms.
    return chrono::nanoseconds{static_cast<std::int64_t>(stop - start)};
}

xq_time_val xq_monotonic_time_get()
{
    return xq::platform::monotonic_time();
}
