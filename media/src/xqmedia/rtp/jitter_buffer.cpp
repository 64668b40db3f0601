#include <xqmedia/rtp/jitter_buffer.hpp>

#include <xq/log.hpp>
#include <xq/math.hpp>
#include <xqmedia/rtp/frame_ring_internal.hpp>

#include <algorithm>

using xqmedia::frame_ring;

namespace {

constexpr int default_prefetch = 15;

/// Changes between putting and getting that pass before the bursts are taken seriously.
constexpr int settling_switches = 10;
/// Bursts below the learned level that it takes to lower it.
constexpr int stable_cycles_to_shrink = 20;
/// A burst of this length is always believed to be jitter; a longer one may be a stall of our own.
constexpr int max_burst_ms = 1000;

constexpr int min_discard_gap_ms = 200;

/// How long shedding the surplus should take: the burstier the network, the sooner the frames may be needed.
int drain_time_ms(int burst_level)
{
    constexpr int calm_level = 1, calm_ms = 2000;
    constexpr int bursty_level = 100, bursty_ms = 10000;
    const int level = std::clamp(burst_level, calm_level, bursty_level);
    return calm_ms + (level - calm_level) * (bursty_ms - calm_ms) / (bursty_level - calm_level);
}

enum class operation { none, put, get };

/// What a reset forgets.
struct burst_history {
    operation last_operation = operation::none;
    /// The length of the current run of puts or gets. A switch zeroes it after counting its own operation and the next
    /// switch counts its own before reading it, so the value read is the length of the run.
    int level = 0;
    /// The longest burst since the learned level was last lowered.
    int max_level = 0;
    int stable_cycles = 0;

    int switches = 0;
    bool settled = false;
};

} // namespace

struct xqmedia_jbuf {
    xq_str name;
    frame_ring frames;
    int frame_ms = 0;

    bool adaptive_prefetch = false;
    int min_prefetch = 0;
    int max_prefetch = 0;
    int prefetch = 0;
    bool prefetching = false;

    burst_history history;
    int learned_level = 0;
    /// The frame from which the distance to the next discard is measured; none while there is no surplus.
    std::optional<frame_ring::sequence> last_discard;

    xq_math_stat delay;
    xq_math_stat burst;
    unsigned lost = 0;
    unsigned discarded = 0;
    unsigned empty = 0;
};

namespace {

int max_useful_level(const xqmedia_jbuf &buffer)
{
    return buffer.frames.capacity() * 4 / 5;
}

int max_burst(const xqmedia_jbuf &buffer)
{
    return std::max(buffer.frames.capacity() * 3 / 4, max_burst_ms / buffer.frame_ms);
}

void set_learned_level(xqmedia_jbuf &buffer, int level)
{
    buffer.learned_level = level;
    if (buffer.adaptive_prefetch)
        buffer.prefetch = std::clamp(level, buffer.min_prefetch, buffer.max_prefetch);
}

/// The learned level rises at once, and falls only after a calm spell.
void learn_from_burst(xqmedia_jbuf &buffer, int level)
{
    burst_history &history = buffer.history;
    xq_math_stat_update(&buffer.burst, level);
    history.max_level = std::max(history.max_level, level);

    if (level >= buffer.learned_level) {
        if (level > buffer.learned_level)
            set_learned_level(buffer, std::min(history.max_level, max_useful_level(buffer)));
        history.stable_cycles = 0;
    } else if (++history.stable_cycles > stable_cycles_to_shrink) {
        set_learned_level(buffer, buffer.learned_level - std::max(1, (buffer.learned_level - history.max_level) / 3));
        history.max_level = 0;
        history.stable_cycles = 0;
    }
}

/// Sheds what the buffer holds above the burst level, in single frames far enough apart not to be heard.
void discard_progressively(xqmedia_jbuf &buffer)
{
    frame_ring &frames = buffer.frames;
    const int burst_level = std::max(buffer.learned_level, buffer.history.level);
    const int surplus = frames.effective_size() - burst_level;
    if (surplus <= 0) {
        buffer.last_discard.reset();
        return;
    }

    if (!buffer.last_discard || frames.newest() < *buffer.last_discard)
        buffer.last_discard = frames.newest();

    const int distance = std::max(drain_time_ms(burst_level) / surplus, min_discard_gap_ms) / buffer.frame_ms;
    if (const frame_ring::sequence due = *buffer.last_discard + distance; frames.newest() >= due) {
        buffer.last_discard = std::max(due, frames.origin());
        frames.discard(*buffer.last_discard);
    }
}

void note_put(xqmedia_jbuf &buffer, int frames_added)
{
    burst_history &history = buffer.history;
    history.level += frames_added;
    if (std::exchange(history.last_operation, operation::put) != operation::put) {
        history.level = 0;
        if (!history.settled)
            ++history.switches;
    }
    if (history.settled)
        discard_progressively(buffer);
}

void note_get(xqmedia_jbuf &buffer)
{
    burst_history &history = buffer.history;
    ++history.level;
    if (std::exchange(history.last_operation, operation::get) == operation::get)
        return;

    int burst = std::exchange(history.level, 0);
    if (!history.settled) {
        if (++history.switches < settling_switches)
            return;
        history.settled = true;
        burst = std::min(burst, max_burst(buffer));
    }
    if (burst <= max_burst(buffer))
        learn_from_burst(buffer, burst);
}

xqmedia_jb_frame take_frame(xqmedia_jbuf &buffer, std::uint32_t *timestamp, int *seq)
{
    if (buffer.prefetching) {
        ++buffer.empty;
        return {.type = XQMEDIA_JB_PREFETCHING};
    }

    const auto head = buffer.frames.take();
    if (!head) {
        buffer.prefetching = buffer.prefetch != 0;
        ++buffer.empty;
        return {.type = XQMEDIA_JB_EMPTY};
    }

    if (buffer.history.last_operation == operation::put)
        xq_math_stat_update(&buffer.delay, (buffer.frames.effective_size() + 1) * buffer.frame_ms);
    if (seq)
        *seq = static_cast<int>(head->seq);
    if (!head->frame) {
        ++buffer.lost;
        return {.type = XQMEDIA_JB_MISSING_FRAME};
    }
    if (timestamp)
        *timestamp = head->frame->timestamp;
    return {.type = XQMEDIA_JB_NORMAL_FRAME, .content = head->frame->content, .bit_info = head->frame->bit_info};
}

} // namespace

xq_status xqmedia_jbuf_create(xq_pool *pool, xq_str name, std::size_t frame_size, int frame_ms, int max_count,
                              xqmedia_jbuf **out)
{
    if (!pool || !out || frame_size == 0 || frame_ms <= 0 || max_count <= 0)
        return XQ_EINVAL;

    auto *buffer =
        xq::pool_new<xqmedia_jbuf>(pool, xq_str_dup_nul(pool, name), frame_ring{pool, frame_size, max_count}, frame_ms);
    buffer->max_prefetch = max_useful_level(*buffer);
    buffer->prefetch = std::min(buffer->max_prefetch, default_prefetch);
    xqmedia_jbuf_reset(buffer);

    *out = buffer;
    return XQ_SUCCESS;
}

void xqmedia_jbuf_destroy(xqmedia_jbuf *buffer)
{
    const xq_math_stat &delay = buffer->delay;
    const xq_math_stat &burst = buffer->burst;
    XQ_LOG(5, buffer->name.data(),
           "JB summary:\n"
           "  size=%d/eff=%d prefetch=%d level=%d\n"
           "  delay (min/max/avg/dev)=%d/%d/%d/%d ms\n"
           "  burst (min/max/avg/dev)=%d/%d/%d/%d frames\n"
           "  lost=%d discard=%d empty=%d",
           buffer->frames.size(), buffer->frames.effective_size(), buffer->prefetch, buffer->learned_level, delay.min,
           delay.max, delay.mean, xq_math_stat_get_stddev(&delay), burst.min, burst.max, burst.mean,
           xq_math_stat_get_stddev(&burst), buffer->lost, buffer->discarded, buffer->empty);
}

xq_status xqmedia_jbuf_set_adaptive(xqmedia_jbuf *buffer, int prefetch, int min_prefetch, int max_prefetch)
{
    if (!buffer || max_prefetch < min_prefetch || max_prefetch < prefetch || max_prefetch > buffer->frames.capacity())
        return XQ_EINVAL;

    buffer->adaptive_prefetch = prefetch != 0;
    buffer->prefetch = prefetch;
    buffer->min_prefetch = min_prefetch;
    buffer->max_prefetch = max_prefetch;
    return XQ_SUCCESS;
}

void xqmedia_jbuf_reset(xqmedia_jbuf *buffer)
{
    buffer->frames.reset();
    buffer->history = {};
    buffer->last_discard.reset();
    buffer->prefetching = buffer->prefetch != 0;
}

bool xqmedia_jbuf_put_frame2(xqmedia_jbuf *buffer, xq::bytes frame, std::uint32_t bit_info, int seq)
{
    return xqmedia_jbuf_put_frame3(buffer, frame, bit_info, seq, 0);
}

bool xqmedia_jbuf_put_frame3(xqmedia_jbuf *buffer, xq::bytes frame, std::uint32_t bit_info, int seq,
                             std::uint32_t timestamp)
{
    frame_ring &frames = buffer->frames;
    const frame_ring::frame entry{frame.first(std::min(frame.size(), frames.frame_size())), bit_info, timestamp};
    const int size_before = frames.effective_size();

    xq_status status = frames.put(seq, entry);
    if (status == XQ_ETOOMANY) {
        buffer->discarded += frames.remove_head(seq - frames.origin() - frames.capacity() + 1);
        status = frames.put(seq, entry);
    }
    if (status != XQ_SUCCESS) {
        ++buffer->discarded;
        return false;
    }

    if (frames.effective_size() >= buffer->prefetch)
        buffer->prefetching = false;
    note_put(*buffer, std::max(frames.effective_size() - size_before, 1));
    return true;
}

xqmedia_jb_frame xqmedia_jbuf_get_frame2(xqmedia_jbuf *buffer)
{
    return xqmedia_jbuf_get_frame3(buffer, nullptr, nullptr);
}

xqmedia_jb_frame xqmedia_jbuf_get_frame3(xqmedia_jbuf *buffer, std::uint32_t *timestamp, int *seq)
{
    const xqmedia_jb_frame frame = take_frame(*buffer, timestamp, seq);
    note_get(*buffer);
    return frame;
}

xqmedia_jb_frame xqmedia_jbuf_get_discarded(xqmedia_jbuf *buffer)
{
    // It is not a get of the buffer's pace, so neither the burst level nor the statistics see it.
    const auto shed = buffer->frames.take_discarded();
    if (!shed)
        return {};
    return {.type = XQMEDIA_JB_NORMAL_FRAME, .content = shed->content, .bit_info = shed->bit_info};
}

xq_status xqmedia_jbuf_get_state(const xqmedia_jbuf *buffer, xqmedia_jb_state *state)
{
    if (!buffer || !state)
        return XQ_EINVAL;

    *state = {
        .frame_size = buffer->frames.frame_size(),
        .min_prefetch = buffer->min_prefetch,
        .max_prefetch = buffer->max_prefetch,
        .burst = buffer->learned_level,
        .prefetch = buffer->prefetch,
        .size = buffer->frames.effective_size(),
        .avg_delay = buffer->delay.mean,
        .min_delay = buffer->delay.min,
        .max_delay = buffer->delay.max,
        .dev_delay = static_cast<int>(xq_math_stat_get_stddev(&buffer->delay)),
        .avg_burst = buffer->burst.mean,
        .lost = buffer->lost,
        .discarded = buffer->discarded,
        .empty = buffer->empty,
    };
    return XQ_SUCCESS;
}
