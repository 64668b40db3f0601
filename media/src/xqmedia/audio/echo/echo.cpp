/*
 * Pairs each recorded frame with the frame played when its echo set out, and lets the chosen
 * algorithm remove that echo. Playback puts frames into the delay buffer, and launch moves them on
 * to the in-flight queue. Capture takes the eldest from there, cancels with it, then refills the
 * same frame and queues it again. The number of frames in that queue is the latency, so capture
 * leaves recordings untouched until playback has filled it. An algorithm with its own playback and
 * capture bypasses all of this.
 */
#include <xqmedia/audio/echo/echo.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/delay_buffer.hpp>
#include <xqmedia/audio/echo/algorithm_internal.hpp>
#include <xqmedia/audio/format.hpp>

#include <algorithm>

namespace {

constexpr unsigned delay_buffer_frames = 9;
constexpr unsigned latency_margin_ms = 5;

struct latency_frame : xq_list_node {
    xqmedia::mutable_samples samples;
};

} // namespace

struct xqmedia_echo_state {
    xq_pool *pool = nullptr;
    std::size_t samples_per_frame = 0;
    const xqmedia_echo_op *op = nullptr;
    xqmedia_echo_algorithm *algorithm = nullptr;

    // For an algorithm that does not keep the played frames itself. They pass the delay buffer, which evens out the two
    // clocks, and then wait in `in_flight` for as long as the sound takes to come back.
    xqmedia_delay_buf *delay_buffer = nullptr;
    xqmedia::mutable_samples scratch;
    xq_list<latency_frame> in_flight;
    xq_list<latency_frame> spare;
    // Set by playback once no spare frame is left. From then on the in-flight queue keeps its
    // length, which is at least one.
    bool latency_ready = false;
};

namespace {

// Any choice other than the default or Speex gets the suppressor.
const xqmedia_echo_op &choose_algorithm(unsigned options)
{
    const unsigned choice = options & XQMEDIA_ECHO_ALGO_MASK;
    const bool speex = choice == XQMEDIA_ECHO_DEFAULT || choice == XQMEDIA_ECHO_SPEEX;
    return speex ? xqmedia_speex_echo_op : xqmedia_echo_suppressor_op;
}

/// `latency_ms` becomes the latency that is used.
xq_status create_playback_queue(xqmedia_echo_state &echo, const xqmedia_echo_setting &setting, unsigned options,
                                unsigned *latency_ms)
{
    const unsigned frame_time_ms =
        xqmedia::frame_time_ms(setting.clock_rate, setting.channel_count, setting.samples_per_frame);
    const unsigned fifo = options & XQMEDIA_ECHO_USE_SIMPLE_FIFO ? unsigned{XQMEDIA_DELAY_BUF_SIMPLE_FIFO} : 0;
    XQ_TRY(xqmedia_delay_buf_create(echo.pool, echo.pool->name, setting.clock_rate, setting.samples_per_frame,
                                    setting.channel_count, delay_buffer_frames * frame_time_ms, fifo,
                                    &echo.delay_buffer));
    echo.scratch = xq::pool_buffer<std::int16_t>(echo.pool, echo.samples_per_frame);

    // The delay buffer lags by a few milliseconds of its own.
    if (*latency_ms > frame_time_ms)
        *latency_ms -= std::min(frame_time_ms, latency_margin_ms);
    *latency_ms = std::max(*latency_ms, frame_time_ms);

    // The division rounds down: with 20 ms frames, a latency of 100 ms becomes 95 and gives four
    // frames. One of 10 ms is raised to 20 and gives one, so the queue is never without a frame.
    for (latency_frame &frame : xq::pool_array<latency_frame>(echo.pool, *latency_ms / frame_time_ms)) {
        frame.samples = xq::pool_buffer<std::int16_t>(echo.pool, echo.samples_per_frame);
        echo.spare.push_back(&frame);
    }
    return XQ_SUCCESS;
}

/// Moves the next played frame from the delay buffer to the back of those in flight.
void launch(xqmedia_echo_state &echo, latency_frame *frame)
{
    if (xqmedia_delay_buf_get(echo.delay_buffer, frame->samples) != XQ_SUCCESS) {
        XQ_LOG(5, echo.pool->name, "No frame from delay buffer. This will upset EC later");
        // Silence stands in for the missing frame, because the queue must keep its length for the
        // latency to hold.
        std::fill(frame->samples.begin(), frame->samples.end(), 0);
    }
    echo.in_flight.push_back(frame);
}

} // namespace

xq_status xqmedia_echo_create2(xq_pool *pool, unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                               int tail_ms, unsigned latency_ms, unsigned options, xqmedia_echo_state **out)
{
    if (!pool || !out || !clock_rate || !channel_count || !samples_per_frame || tail_ms < 0)
        return XQ_EINVAL;

    xq::owned_pool own_pool{xq_pool_create(pool->factory, "ec%p", 256, 256)};
    if (!own_pool)
        return XQ_ENOMEM;
    xq::owned<xqmedia_echo_state, xqmedia_echo_destroy> echo{xq::pool_new<xqmedia_echo_state>(own_pool.get())};
    // The state lives in this pool and now owns it. An early return below runs
    // xqmedia_echo_destroy, which therefore has to cope with an algorithm that was not created.
    echo->pool = own_pool.release();
    echo->samples_per_frame = samples_per_frame;
    echo->op = &choose_algorithm(options);

    const xqmedia_echo_setting setting{clock_rate, channel_count, samples_per_frame, static_cast<unsigned>(tail_ms)};
    XQ_LOG(5, echo->pool->name, "Creating %s", echo->op->name);
    XQ_TRY(echo->op->create(echo->pool, setting, &echo->algorithm));
    // Without a delay buffer, playback and capture go straight to the algorithm, so both functions
    // must be there. The zero is only for the log line.
    if (echo->op->playback && echo->op->capture)
        latency_ms = 0;
    else
        XQ_TRY(create_playback_queue(*echo, setting, options, &latency_ms));

    XQ_LOG(4, echo->pool->name,
           "%s created, clock_rate=%d, channel=%d, samples per frame=%d, tail length=%d ms, latency=%d ms",
           echo->op->name, clock_rate, channel_count, samples_per_frame, tail_ms, latency_ms);
    *out = echo.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_echo_destroy(xqmedia_echo_state *echo)
{
    if (!echo)
        return XQ_EINVAL;

    if (echo->algorithm)
        echo->op->destroy(echo->algorithm);
    xqmedia_delay_buf_destroy(echo->delay_buffer);
    // Comes last, since the state itself is in this pool.
    xq_pool_release(echo->pool);
    return XQ_SUCCESS;
}

xq_status xqmedia_echo_playback(xqmedia_echo_state *echo, xqmedia::samples played)
{
    if (!echo || played.size() != echo->samples_per_frame)
        return XQ_EINVAL;
    if (!echo->delay_buffer)
        return echo->op->playback(echo->algorithm, played);

    // The caller's frame is read-only, so the delay buffer is handed a copy.
    std::copy(played.begin(), played.end(), echo->scratch.begin());
    XQ_TRY(xqmedia_delay_buf_put(echo->delay_buffer, echo->scratch));
    // While spare frames remain, each call launches one. With four of them, the fifth call finds
    // none and marks the latency as ready; after that only capture launches frames.
    if (latency_frame *frame = echo->spare.pop_front())
        launch(*echo, frame);
    else if (!std::exchange(echo->latency_ready, true))
        XQ_LOG(5, echo->pool->name, "Latency bufferring complete");
    return XQ_SUCCESS;
}

xq_status xqmedia_echo_capture(xqmedia_echo_state *echo, xqmedia::mutable_samples recorded)
{
    if (!echo || recorded.size() != echo->samples_per_frame)
        return XQ_EINVAL;
    if (!echo->delay_buffer)
        return echo->op->capture(echo->algorithm, recorded);
    if (!echo->latency_ready) {
        XQ_LOG(5, echo->pool->name, "Prefetching..");
        return XQ_SUCCESS;
    }

    // Not null, because latency_ready means that the queue has been filled and each capture puts
    // back the frame it takes.
    latency_frame *eldest = echo->in_flight.pop_front();
    const xq_status status = echo->op->cancel(echo->algorithm, recorded, eldest->samples);
    // Has to follow the cancelling, as it overwrites the samples just used. It also runs when
    // cancelling failed, or the queue would lose a frame.
    launch(*echo, eldest);
    return status;
}
