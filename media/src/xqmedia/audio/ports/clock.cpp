/*
 * Calls back once per frame time from a thread of its own, passing a timestamp that counts the
 * samples of one channel. Creation only stores the settings; start launches the thread, and
 * destroy stops it, waits for it and frees everything. Due times are computed from the previous
 * due time rather than from when the callback returned, so small delays do not add up.
 */
#include <xqmedia/audio/ports/clock.hpp>

#include <xq/pool.hpp>
#include <xq/thread.hpp>
#include <xqmedia/audio/format.hpp>

#include <atomic>

using namespace std::chrono;

struct xqmedia_clock {
    xq_pool *pool = nullptr;
    nanoseconds interval{};
    unsigned samples_per_tick = 0;
    unsigned options = 0;
    xqmedia_clock_callback callback = nullptr;
    void *user_data = nullptr;

    nanoseconds first_tick{};
    xq_thread *thread = nullptr;
    std::atomic<bool> quit = false;
};

namespace {

constexpr milliseconds largest_lag{500};

nanoseconds now()
{
    // Timestamps must tick in nanoseconds, as the next line wraps them without scaling.
    static_assert(xq_timestamp_get_freq() == std::nano::den);
    return nanoseconds{xq_timestamp_get()};
}

/// False when the clock is to end instead.
bool await(const xqmedia_clock &clock, nanoseconds tick)
{
    // Sleeps again if woken early. The quit flag is looked at only between sleeps, so ending the
    // clock can take up to the rest of an interval.
    for (nanoseconds left = tick - now(); left.count() > 0 && !clock.quit; left = tick - now())
        xq::platform::sleep_for(left);
    return !clock.quit;
}

int run(void *argument)
{
    const auto &clock = *static_cast<xqmedia_clock *>(argument);
    if (!(clock.options & XQMEDIA_CLOCK_NO_HIGHEST_PRIO))
        xq_thread_set_prio(xq_thread_current(), xq_thread_get_prio_max());

    xq_timestamp timestamp = 0;
    for (nanoseconds tick = clock.first_tick; await(clock, tick); tick += clock.interval) {
        clock.callback(timestamp, clock.user_data);
        timestamp += clock.samples_per_tick;
        // After a shorter delay the missed ticks follow at once, without sleep, until the clock
        // has caught up. Beyond the limit they are given up: with a 20 ms interval, a tick due at
        // 1000 ms that finishes at 1600 ms is followed by one at 1620 ms. The timestamp still
        // advances by a single tick.
        if (const nanoseconds time = now(); time > tick + largest_lag)
            tick = time;
    }
    return 0;
}

} // namespace

xq_status xqmedia_clock_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                               unsigned options, xqmedia_clock_callback callback, void *user_data, xqmedia_clock **out)
{
    const xqmedia_clock_param param{xqmedia::frame_time_usec(clock_rate, channel_count, samples_per_frame), clock_rate};
    return xqmedia_clock_create2(pool, param, options, callback, user_data, out);
}

xq_status xqmedia_clock_create2(xq_pool *pool, const xqmedia_clock_param &param, unsigned options,
                                xqmedia_clock_callback callback, void *user_data, xqmedia_clock **out)
{
    if (!pool || !out || !callback || !param.frame_time_usec || !param.clock_rate)
        return XQ_EINVAL;

    // The clock and its thread live in this pool, so they do not depend on the lifetime of the
    // caller's pool, only on its factory.
    xq::owned_pool own_pool{xq_pool_create(pool->factory, "clock%p", 512, 512)};
    if (!own_pool)
        return XQ_ENOMEM;

    auto *clock = xq::pool_new<xqmedia_clock>(own_pool.get());
    clock->interval = microseconds{param.frame_time_usec};
    clock->samples_per_tick = xqmedia::samples_in_usec(param.clock_rate, param.frame_time_usec);
    clock->options = options;
    clock->callback = callback;
    clock->user_data = user_data;
    clock->pool = own_pool.release();
    *out = clock;
    return XQ_SUCCESS;
}

xq_status xqmedia_clock_start(xqmedia_clock *clock)
{
    if (!clock)
        return XQ_EINVAL;
    // A second start changes nothing, and a clock without a thread of its own has nothing to
    // launch.
    if (clock->thread || clock->options & XQMEDIA_CLOCK_NO_ASYNC)
        return XQ_SUCCESS;

    clock->first_tick = now() + clock->interval;
    return xq_thread_create(clock->pool, "clock", run, clock, XQ_THREAD_DEFAULT_STACK_SIZE, 0, &clock->thread);
}

xq_status xqmedia_clock_destroy(xqmedia_clock *clock)
{
    if (!clock)
        return XQ_EINVAL;

    // Must precede the join, or the thread would never end. The callback must not destroy its own
    // clock, since the thread would then wait for itself.
    clock->quit = true;
    if (clock->thread) {
        xq_thread_join(clock->thread);
        xq_thread_destroy(clock->thread);
    }
    // Frees the clock itself as well, so nothing may touch it afterwards.
    xq_pool_release(clock->pool);
    return XQ_SUCCESS;
}
