#include <xqmedia/audio/dsp/wsola.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>
#include <xqmedia/audio/format.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

using xqmedia::mutable_samples;
using xqmedia::samples;

/// Every length counts the samples of all channels, and is a multiple of the channel count.
///
/// The buffer starts with `history_length` samples that have been played. Behind them wait at least `min_extra` that
/// have not: the stretch that can still be reshaped to join whatever comes next.
struct xqmedia_wsola {
    std::size_t samples_per_frame = 0;
    std::size_t channel_count = 0;
    unsigned options = 0;

    /// The stretch whose likeness is searched for, and over which two pieces overlap.
    std::size_t template_length = 0;
    std::size_t history_length = 0;
    std::size_t min_extra = 0;
    /// The range of pitch periods that are tried for repeating.
    std::size_t min_distance = 0;
    std::size_t max_distance = 0;

    /// How much can be generated before it has faded to silence, and how much of that is left.
    std::size_t max_expansion = 0;
    std::size_t fade_position = 0;

    xqmedia_circ_buf *buffer = nullptr;
    mutable_samples erase_buffer;
    mutable_samples merge_buffer;
    /// The rising half of a Hanning window; empty for a linear cross-fade.
    std::span<float> window;
};

namespace {

constexpr char sender[] = "wsola";

constexpr unsigned template_ms = 5;
constexpr unsigned max_expansion_ms = 80;
constexpr std::size_t buffer_frames = 6;
constexpr std::size_t erase_frames = 3;

enum class tie_break { first, last };

std::span<float> make_window(xq_pool *pool, std::size_t length)
{
    const auto window = xq::pool_buffer<float>(pool, length);
    for (std::size_t i = 0; i < length; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (2.0 * length - 1)));
    return window;
}

double correlation(samples a, samples b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += static_cast<float>(a[i]) * static_cast<float>(b[i]);
    return sum;
}

/// The position from `begin` up to `end` at which the signal is most like the pattern.
std::size_t find_match(const xqmedia_wsola &wsola, samples signal, samples pattern, std::size_t begin, std::size_t end,
                       tie_break winner)
{
    std::size_t best_position = begin;
    double best = 0;
    for (std::size_t position = begin; position < end; position += wsola.channel_count) {
        const double likeness = correlation(pattern, signal.subspan(position, pattern.size()));
        if (likeness > best || (likeness == best && winner == tie_break::last)) {
            best = likeness;
            best_position = position;
        }
    }
    return best_position;
}

void cross_fade(mutable_samples out, samples leaving, samples entering)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float share = static_cast<float>(i) / static_cast<float>(out.size());
        out[i] = xqmedia::saturate(entering[i] * share + leaving[i] * (1 - share));
    }
}

/// Joins two templates in the merge buffer, and returns that.
samples overlap_add(const xqmedia_wsola &wsola, samples leaving, samples entering)
{
    const mutable_samples out = wsola.merge_buffer;
    if (wsola.window.empty()) {
        cross_fade(out, leaving, entering);
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = xqmedia::saturate(entering[i] * wsola.window[i] + leaving[i] * wsola.window[out.size() - 1 - i]);
    return out;
}

std::int16_t scaled(std::int16_t sample, std::size_t numerator, std::size_t denominator)
{
    return static_cast<std::int16_t>(sample * static_cast<std::int64_t>(numerator) /
                                     static_cast<std::int64_t>(denominator));
}

bool fades(const xqmedia_wsola &wsola)
{
    return !(wsola.options & XQMEDIA_WSOLA_NO_FADING);
}

void fade_out(xqmedia_wsola &wsola, mutable_samples block)
{
    for (std::int16_t &sample : block)
        sample = wsola.fade_position ? scaled(sample, wsola.fade_position--, wsola.max_expansion) : std::int16_t{0};
}

/// Lets the generated samples that are still waiting fade on, and raises the real frame from the level they reach.
void fade_back_in(xqmedia_wsola &wsola, mutable_samples frame)
{
    fade_out(wsola, xqmedia_circ_buf_pack_buffer(wsola.buffer).subspan(wsola.history_length));

    const std::size_t start = wsola.fade_position * wsola.min_extra / wsola.max_expansion;
    for (std::size_t i = 0; start + i < wsola.min_extra; ++i)
        frame[i] = scaled(frame[i], start + i, wsola.min_extra);
}

/// Ends a run of generated frames: the last generated samples melt into the start of the real frame.
void blend_after_loss(xqmedia_wsola &wsola, mutable_samples frame)
{
    wsola.buffer->length = wsola.history_length + 2 * wsola.min_extra;
    if (fades(wsola))
        fade_back_in(wsola, frame);

    const mutable_samples start = frame.first(wsola.min_extra);
    cross_fade(start, xqmedia_circ_buf_pack_buffer(wsola.buffer).last(wsola.min_extra), start);
    wsola.buffer->length -= wsola.min_extra;
}

/// Lengthens the buffer by the pitch period that leads up to its end. False when that does not fit.
bool repeat_period(xqmedia_wsola &wsola)
{
    const mutable_samples held = xqmedia_circ_buf_pack_buffer(wsola.buffer);
    const mutable_samples tail = held.last(wsola.template_length);
    const std::size_t tail_start = held.size() - tail.size();
    const std::size_t match = find_match(wsola, held, tail, tail_start - wsola.max_distance,
                                         tail_start - wsola.min_distance, tie_break::first);

    const samples merged = overlap_add(wsola, tail, held.subspan(match, tail.size()));
    if (xqmedia_circ_buf_write(wsola.buffer, held.subspan(match + tail.size())) != XQ_SUCCESS)
        return false;
    std::copy(merged.begin(), merged.end(), tail.begin());
    return true;
}

/// Cuts at least `wanted` samples from the start of the block, moving the rest up, and returns how many.
std::size_t compress(const xqmedia_wsola &wsola, mutable_samples block, std::size_t wanted)
{
    const std::size_t nearest = (wanted + wsola.channel_count - 1) / wsola.channel_count * wsola.channel_count;
    if (block.size() <= nearest + wsola.template_length)
        return 0;

    const mutable_samples head = block.first(wsola.template_length);
    const std::size_t end = std::min(nearest + wsola.samples_per_frame, block.size() - head.size() + 1);
    const std::size_t match = find_match(wsola, block, head, nearest, end, tie_break::last);

    const samples merged = overlap_add(wsola, head, block.subspan(match, head.size()));
    const samples rest = block.subspan(match + head.size());
    std::copy(rest.begin(), rest.end(), std::copy(merged.begin(), merged.end(), block.begin()));
    return match;
}

/// Moves up what lies behind the first `length` samples of the regions, which have shrunk by `removed`.
void close_gap(xqmedia_circ_buf_regions regions, std::size_t length, std::size_t removed)
{
    for (std::size_t i = length; i < regions.size(); ++i)
        regions[i - removed] = regions[i];
}

/// Compresses a copy of the regions' start, which spans their border.
std::size_t compress_joined(const xqmedia_wsola &wsola, xqmedia_circ_buf_regions regions, std::size_t wanted)
{
    const mutable_samples joined = wsola.erase_buffer.first(std::min(wsola.erase_buffer.size(), regions.size()));
    for (std::size_t i = 0; i < joined.size(); ++i)
        joined[i] = regions[i];

    const std::size_t removed = compress(wsola, joined, wanted);
    for (std::size_t i = 0; i < joined.size() - removed; ++i)
        regions[i] = joined[i];
    close_gap(regions, joined.size(), removed);
    return removed;
}

void take_frame(xqmedia_wsola &wsola, mutable_samples frame)
{
    xqmedia_circ_buf_copy(wsola.buffer, wsola.history_length, frame);
    xqmedia_circ_buf_adv_read_ptr(wsola.buffer, frame.size());
}

} // namespace

xq_status xqmedia_wsola_create(xq_pool *pool, unsigned clock_rate, unsigned samples_per_frame, unsigned channel_count,
                               unsigned options, xqmedia_wsola **out)
{
    const std::size_t template_length =
        std::min(xqmedia::samples_per_frame(clock_rate, channel_count, template_ms), samples_per_frame);
    if (!pool || !out || template_length == 0 || samples_per_frame % channel_count != 0 ||
        samples_per_frame / channel_count >= clock_rate)
        return XQ_EINVAL;

    auto *wsola = xq::pool_new<xqmedia_wsola>(pool);
    if (const xq_status status = xqmedia_circ_buf_create(pool, buffer_frames * samples_per_frame, &wsola->buffer)) {
        XQ_LOG(3, sender, "Failed to create circular buf");
        return status;
    }

    const std::size_t half_frame = samples_per_frame / channel_count / 2 * channel_count;
    wsola->samples_per_frame = samples_per_frame;
    wsola->channel_count = channel_count;
    wsola->options = options;
    wsola->template_length = template_length;
    wsola->history_length = samples_per_frame + half_frame;
    wsola->max_expansion = xqmedia::samples_per_frame(clock_rate, channel_count, max_expansion_ms);
    wsola->merge_buffer = xq::pool_buffer<std::int16_t>(pool, template_length);

    if (!(options & XQMEDIA_WSOLA_NO_PLC)) {
        wsola->min_extra = template_length;
        wsola->min_distance = half_frame;
        wsola->max_distance = wsola->history_length;
    }
    if (!(options & XQMEDIA_WSOLA_NO_HANNING))
        wsola->window = make_window(pool, template_length);
    if (!(options & XQMEDIA_WSOLA_NO_DISCARD))
        wsola->erase_buffer = xq::pool_buffer<std::int16_t>(pool, erase_frames * samples_per_frame);

    *out = wsola;
    return xqmedia_wsola_reset(wsola);
}

xq_status xqmedia_wsola_reset(xqmedia_wsola *wsola)
{
    if (!wsola)
        return XQ_EINVAL;

    xqmedia_circ_buf_reset(wsola->buffer);
    wsola->buffer->length = wsola->history_length + wsola->min_extra;
    std::fill_n(wsola->buffer->storage.begin(), wsola->buffer->length, 0);
    wsola->fade_position = wsola->max_expansion;
    return XQ_SUCCESS;
}

xq_status xqmedia_wsola_save(xqmedia_wsola *wsola, mutable_samples frame, bool previous_lost)
{
    if (!wsola || frame.size() != wsola->samples_per_frame)
        return XQ_EINVAL;

    const bool holds_generated = wsola->buffer->length >= wsola->history_length + 2 * wsola->min_extra;
    if (previous_lost && holds_generated)
        blend_after_loss(*wsola, frame);
    else if (fades(*wsola) && wsola->fade_position != wsola->max_expansion)
        fade_back_in(*wsola, frame);
    wsola->fade_position = wsola->max_expansion;

    XQ_TRY(xqmedia_circ_buf_write(wsola->buffer, frame));
    take_frame(*wsola, frame);
    return XQ_SUCCESS;
}

xq_status xqmedia_wsola_generate(xqmedia_wsola *wsola, mutable_samples frame)
{
    if (!wsola || frame.size() != wsola->samples_per_frame)
        return XQ_EINVAL;
    if (wsola->options & XQMEDIA_WSOLA_NO_PLC)
        return XQ_EINVALIDOP;

    while (wsola->buffer->length < wsola->history_length + frame.size() + 2 * wsola->min_extra)
        if (!repeat_period(*wsola))
            return XQ_ETOOBIG;

    take_frame(*wsola, frame);
    if (fades(*wsola))
        fade_out(*wsola, frame);
    return XQ_SUCCESS;
}

xq_status xqmedia_wsola_discard(xqmedia_wsola *wsola, xqmedia_circ_buf_regions regions, std::size_t *count)
{
    if (!wsola || regions.first.empty() || !count || *count == 0)
        return XQ_EINVAL;

    const std::size_t long_enough = erase_frames * wsola->samples_per_frame;
    if (regions.second.size() >= long_enough) {
        *count = compress(*wsola, regions.second, *count);
    } else if (regions.second.empty() || regions.first.size() >= long_enough) {
        *count = compress(*wsola, regions.first, *count);
        close_gap(regions, regions.first.size(), *count);
    } else if (!wsola->erase_buffer.empty()) {
        *count = compress_joined(*wsola, regions, *count);
    } else {
        return XQ_EINVALIDOP;
    }
    return *count ? XQ_SUCCESS : XQ_ETOOSMALL;
}
