/*
 * Queues whole frames in a ring and keeps the amount held in line with how unevenly puts and gets
 * arrive. Each put or get takes the lock and, unless the buffer is a simple FIFO, first updates
 * the burst statistics, which may shorten the queue. A put then makes room and appends, while a
 * get that finds less than a frame appends a made-up one before reading. The WSOLA object does the
 * stretching and shrinking; without it, or when it fails, samples are dropped or silence is added.
 */
#include <xqmedia/audio/dsp/delay_buffer.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/wsola.hpp>
#include <xqmedia/audio/format.hpp>

#include <algorithm>

namespace {

constexpr unsigned default_max_delay_ms = 400;
constexpr int recalculation_interval_ms = 2000;

enum class operation { put, get };

} // namespace

struct xqmedia_delay_buf {
    xq::object_name name;
    xq_lock *lock = nullptr;
    std::size_t samples_per_frame = 0;
    unsigned frame_time_ms = 0;
    unsigned channel_count = 0;

    xqmedia_circ_buf *held = nullptr;
    // The ring can be larger than this, so make_room_for_frame() has to enforce the limit.
    std::size_t max_count = 0;
    /// What the bursts seen so far call for.
    std::size_t effective_count = 0;

    /// A burst is a run of operations of one kind.
    operation last_operation = operation::put;
    std::size_t burst = 0;
    // The longest finished run since the last recalculation; the run in progress counts only once
    // the other kind of operation ends it.
    std::size_t largest_burst = 0;
    std::int64_t until_recalculation_ms = recalculation_interval_ms;

    /// Null in a simple FIFO.
    xqmedia_wsola *wsola = nullptr;

    int held_count() const { return static_cast<int>(held->length); }
};

namespace {

// The count goes in as a request and comes back as the number removed, which may be smaller.
// Lowering the length relies on the shortened audio being left at the front of the regions. On
// failure nothing is removed.
void shrink(xqmedia_delay_buf &buffer, std::size_t count)
{
    if (xqmedia_wsola_discard(buffer.wsola, xqmedia_circ_buf_get_read_regions(buffer.held), &count) != XQ_SUCCESS)
        return;
    buffer.held->length -= count;
    XQ_LOG(5, buffer.name, "%d samples reduced, buf_cnt=%d", static_cast<int>(count), buffer.held_count());
}

/// Follows larger bursts quickly and smaller ones slowly.
void recalculate_effective_count(xqmedia_delay_buf &buffer)
{
    // The larger of the two values weighs three quarters. With 160-sample frames and a burst of 4,
    // 640 are needed: an effective count of 160 rises to 520, but one of 1600 falls only to 1360.
    const std::size_t needed = buffer.samples_per_frame * buffer.largest_burst;
    const std::size_t smoothed =
        (3 * std::max(needed, buffer.effective_count) + std::min(needed, buffer.effective_count)) / 4;
    // Rounded up to a multiple of the channel count, so that the target never splits a group of
    // interleaved samples.
    buffer.effective_count = (smoothed + buffer.channel_count - 1) / buffer.channel_count * buffer.channel_count;
    buffer.largest_burst = 0;
    buffer.until_recalculation_ms = recalculation_interval_ms;
}

// Only a change between put and get closes a burst, so a long run of one kind neither advances the
// countdown nor recalculates anything until it ends. With 20 ms frames and strict alternation each
// change takes off 10 ms, so 200 changes use up the 2000 ms.
void track_bursts(xqmedia_delay_buf &buffer, operation current)
{
    if (current == buffer.last_operation) {
        ++buffer.burst;
        return;
    }

    buffer.largest_burst = std::max(buffer.largest_burst, buffer.burst);
    // Each frame passes twice, once in and once out.
    buffer.until_recalculation_ms -= static_cast<std::int64_t>(buffer.burst * buffer.frame_time_ms / 2);
    buffer.last_operation = current;
    buffer.burst = 1;
    if (buffer.until_recalculation_ms <= 0)
        recalculate_effective_count(buffer);

    // One frame above the effective count is tolerated. Beyond that, the first put after a run of
    // gets asks for half a frame to be removed, so a surplus goes gradually and not in one audible
    // cut.
    if (current == operation::put && buffer.held->length > buffer.samples_per_frame + buffer.effective_count) {
        const int before = buffer.held_count();
        shrink(buffer, buffer.samples_per_frame / 2);
        XQ_LOG(4, buffer.name, "Buffer size adjusted from %d to %d (eff_cnt=%d)", before, buffer.held_count(),
               static_cast<int>(buffer.effective_count));
    }
}

void make_room_for_frame(xqmedia_delay_buf &buffer)
{
    // Create ensures that max_count is at least one frame, so this does not wrap below zero.
    const std::size_t allowed = buffer.max_count - buffer.samples_per_frame;
    if (buffer.wsola && buffer.held->length > allowed)
        shrink(buffer, buffer.held->length - allowed);

    // Checked again because shrinking may have failed or removed too little. The eldest samples
    // are then cut, which guarantees that the coming write fits.
    if (buffer.held->length > allowed) {
        const std::size_t excess = buffer.held->length - allowed;
        xqmedia_circ_buf_adv_read_ptr(buffer.held, excess);
        XQ_LOG(4, buffer.name, "%sDropping %d eldest samples, buf_cnt=%d",
               buffer.wsola ? "Shrinking failed or insufficient. " : "", static_cast<int>(excess), buffer.held_count());
    }
}

/// Appends a frame that is made up or, failing that, silent. `scratch` has a frame's length.
void make_up_frame(xqmedia_delay_buf &buffer, xqmedia::mutable_samples scratch)
{
    XQ_LOG(4, buffer.name, "Underflow, buf_cnt=%d, will generate 1 frame", buffer.held_count());
    if (buffer.wsola) {
        const xq_status status = xqmedia_wsola_generate(buffer.wsola, scratch);
        if (status == XQ_SUCCESS) {
            // The whole frame goes behind the remainder: with 60 of 160 samples held, the queue
            // grows to 220, and 60 are left after the get.
            xqmedia_circ_buf_write(buffer.held, scratch);
            return;
        }
        XQ_LOG(4, buffer.name, "Error generating frame, status=%d", status);
    }
    std::fill(scratch.begin(), scratch.end(), 0);
    // Silence only fills the gap: with 60 of 160 samples held, 100 zeros are added and the get
    // empties the queue.
    xqmedia_circ_buf_write(buffer.held, scratch.subspan(buffer.held->length));
}

} // namespace

xq_status xqmedia_delay_buf_create(xq_pool *pool, const char *name, unsigned clock_rate, unsigned samples_per_frame,
                                   unsigned channel_count, unsigned max_delay_ms, unsigned options,
                                   xqmedia_delay_buf **out)
{
    // samples_per_frame counts the samples of all channels together, so it must be a multiple of
    // the channel count.
    const unsigned frame_time_ms = xqmedia::frame_time_ms(clock_rate, channel_count, samples_per_frame);
    if (!pool || !out || frame_time_ms == 0 || samples_per_frame % channel_count != 0)
        return XQ_EINVAL;
    if (max_delay_ms < frame_time_ms)
        max_delay_ms = std::max(default_max_delay_ms, frame_time_ms);

    auto *buffer = xq::pool_new<xqmedia_delay_buf>(pool);
    buffer->name = {name ? name : "delaybuf", buffer};
    buffer->samples_per_frame = samples_per_frame;
    buffer->frame_time_ms = frame_time_ms;
    buffer->channel_count = channel_count;
    // Worked out per channel and then multiplied back, which keeps the limit a multiple of the
    // channel count. A mono frame of 160 samples and 20 ms with a 400 ms maximum gives 3200, and
    // an initial effective count of 1600.
    buffer->max_count = buffer->samples_per_frame / channel_count * max_delay_ms / frame_time_ms * channel_count;
    buffer->effective_count = buffer->max_count / 2;
    // A made-up frame must fit behind the remains of a real one.
    XQ_TRY(xqmedia_circ_buf_create(pool, std::max(buffer->max_count, 2 * buffer->samples_per_frame), &buffer->held));

    if (options & XQMEDIA_DELAY_BUF_SIMPLE_FIFO) {
        XQ_LOG(5, buffer->name, "Using simple FIFO delay buffer.");
    } else {
        XQ_TRY(xqmedia_wsola_create(pool, clock_rate, samples_per_frame, channel_count, XQMEDIA_WSOLA_NO_FADING,
                                    &buffer->wsola));
        XQ_LOG(5, buffer->name, "Using delay buffer with WSOLA.");
    }

    XQ_TRY(xq_lock_create_recursive_mutex(pool, buffer->name, &buffer->lock));
    *out = buffer;
    return XQ_SUCCESS;
}

xq_status xqmedia_delay_buf_put(xqmedia_delay_buf *buffer, xqmedia::mutable_samples frame)
{
    if (!buffer || frame.size() != buffer->samples_per_frame)
        return XQ_EINVAL;

    xq::lock_guard guard{buffer->lock};
    if (buffer->wsola) {
        track_bursts(*buffer, operation::put);
        // Saving may alter the frame, so it must come before the write for the altered samples to
        // be queued. If it fails, the frame is not queued.
        XQ_TRY(xqmedia_wsola_save(buffer->wsola, frame, false));
    }
    make_room_for_frame(*buffer);
    return xqmedia_circ_buf_write(buffer->held, frame);
}

xq_status xqmedia_delay_buf_get(xqmedia_delay_buf *buffer, xqmedia::mutable_samples frame)
{
    if (!buffer || frame.size() != buffer->samples_per_frame)
        return XQ_EINVAL;

    xq::lock_guard guard{buffer->lock};
    if (buffer->wsola)
        track_bursts(*buffer, operation::get);
    // The caller's frame serves as scratch space here, and the read below then overwrites it.
    // Afterwards at least one frame is held, so that read cannot run short.
    if (buffer->held->length < frame.size())
        make_up_frame(*buffer, frame);
    return xqmedia_circ_buf_read(buffer->held, frame);
}

xq_status xqmedia_delay_buf_reset(xqmedia_delay_buf *buffer)
{
    if (!buffer)
        return XQ_EINVAL;

    xq::lock_guard guard{buffer->lock};
    // The countdown starts afresh, but the effective count and the burst figures learned so far
    // are kept.
    buffer->until_recalculation_ms = recalculation_interval_ms;
    xqmedia_circ_buf_reset(buffer->held);
    if (buffer->wsola)
        xqmedia_wsola_reset(buffer->wsola);
    XQ_LOG(5, buffer->name, "Delay buffer is reset");
    return XQ_SUCCESS;
}

xq_status xqmedia_delay_buf_destroy(xqmedia_delay_buf *buffer)
{
    if (!buffer)
        return XQ_EINVAL;

    // Only the lock is destroyed here; the buffer itself came from the pool. No put or get may
    // still be running.
    buffer->wsola = nullptr;
    return xq_lock_destroy(std::exchange(buffer->lock, nullptr));
}
