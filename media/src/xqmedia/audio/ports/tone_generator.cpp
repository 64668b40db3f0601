#include <xqmedia/audio/ports/tone_generator.hpp>

#include <xq/array.hpp>
#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

using xqmedia::mutable_samples;

namespace {

constexpr std::int16_t default_volume = 12288;
constexpr int fade_in_ms = 1;
constexpr int fade_out_ms = 2;

enum tone_flag : std::int16_t {
    /// The oscillator is running at this tone's frequencies.
    tone_set_up = 1,
    /// The tone stands between silences, so its edges are softened.
    tone_faded = 2,
};

/// Two integrators in a ring, which swing as a sine at the cost of two multiplications a sample.
class sine_generator {
public:
    sine_generator() = default;

    sine_generator(int frequency, unsigned clock_rate, int amplitude)
        : coupling_{static_cast<float>(2 * std::sin(double{frequency * std::numbers::pi_v<float> / clock_rate}))},
          cosine_{static_cast<float>(-amplitude)}
    {}

    std::int16_t next()
    {
        sine_ -= coupling_ * cosine_;
        cosine_ += coupling_ * sine_;
        return xqmedia::saturate(sine_);
    }

private:
    float coupling_ = 0;
    float sine_ = 0;
    float cosine_ = 0;
};

class oscillator {
public:
    oscillator() = default;

    oscillator(const xqmedia_tone_desc &tone, unsigned clock_rate)
        : first_{tone.freq1, clock_rate, tone.volume}, second_{tone.freq2, clock_rate, tone.volume}, dual_{tone.freq2 !=
                                                                                                           0}
    {}

    std::int16_t next()
    {
        return dual_ ? static_cast<std::int16_t>((first_.next() + second_.next()) >> 1) : first_.next();
    }

private:
    sine_generator first_;
    sine_generator second_;
    bool dual_ = false;
};

struct tone_generator : xqmedia_port {
    unsigned options = 0;
    xq_lock *lock = nullptr;

    unsigned playback_options = 0;
    xq::fixed_vector<xqmedia_tone_desc, XQMEDIA_TONEGEN_MAX_TONES> tones;
    std::size_t current = 0;
    /// Of the current tone, its off time included.
    std::size_t samples_made = 0;
    oscillator source;

    std::size_t samples_in(int milliseconds) const
    {
        return xqmedia::samples_per_frame(info.clock_rate(), info.channel_count(), static_cast<unsigned>(milliseconds));
    }

    std::size_t length_of(const xqmedia_tone_desc &tone) const
    {
        return samples_in(tone.on_msec) + samples_in(tone.off_msec);
    }
};

tone_generator *as_tone_generator(xqmedia_port *port)
{
    return port && port->info.signature == XQMEDIA_SIG_PORT_TONEGEN ? static_cast<tone_generator *>(port) : nullptr;
}

enum class ramp { rising, falling };

void fade(mutable_samples block, std::size_t channel_count, ramp direction)
{
    constexpr int unity = 65535;
    const int length = static_cast<int>(block.size() / channel_count);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const int step = unity / length;
        const int position = static_cast<int>(i / channel_count);
        const int scale = direction == ramp::rising ? position * step : unity - (position + 1) * step;
        block[i] = static_cast<std::int16_t>(block[i] * scale >> 16);
    }
}

/// A lone tone that loops runs on without a jump in its phase.
void set_up_current_tone(tone_generator &generator)
{
    xqmedia_tone_desc &tone = generator.tones[generator.current];
    if (generator.tones.size() > 1 || !(tone.flags & tone_set_up))
        generator.source = {tone, generator.info.clock_rate()};
    tone.flags |= tone_set_up;
}

/// The block lies within the current tone's on time.
void sound(tone_generator &generator, mutable_samples block)
{
    const xqmedia_tone_desc &tone = generator.tones[generator.current];
    const std::size_t channel_count = generator.info.channel_count();
    if (generator.samples_made == 0)
        set_up_current_tone(generator);
    for (std::size_t i = 0; i < block.size(); i += channel_count)
        std::fill_n(&block[i], channel_count, generator.source.next());

    if (!(tone.flags & tone_faded))
        return;
    if (generator.samples_made == 0)
        fade(block.first(std::min(block.size(), generator.samples_in(fade_in_ms))), channel_count, ramp::rising);
    else if (generator.samples_made + block.size() == generator.samples_in(tone.on_msec))
        fade(block.last(std::min(block.size(), generator.samples_in(fade_out_ms))), channel_count, ramp::falling);
}

void move_to_next_tone(tone_generator &generator)
{
    generator.samples_made = 0;
    if (++generator.current < generator.tones.size())
        return;
    generator.current = 0;
    if (!((generator.options | generator.playback_options) & XQMEDIA_TONEGEN_LOOP))
        generator.tones.clear();
}

/// Fills the start of the silent room up to the end of the current on or off time, and returns how much that was.
std::size_t make_block(tone_generator &generator, mutable_samples room)
{
    const xqmedia_tone_desc &tone = generator.tones[generator.current];
    const std::size_t on_length = generator.samples_in(tone.on_msec);
    const std::size_t length = generator.length_of(tone);
    const bool on = generator.samples_made < on_length;

    const std::size_t count = std::min(room.size(), (on ? on_length : length) - generator.samples_made);
    if (on)
        sound(generator, room.first(count));
    generator.samples_made += count;
    if (generator.samples_made == length)
        move_to_next_tone(generator);
    return count;
}

xq_status get_frame(xqmedia_port *port, xqmedia_frame *frame)
{
    auto &generator = static_cast<tone_generator &>(*port);
    xq::lock_guard guard{generator.lock};
    frame->type = XQMEDIA_FRAME_TYPE_NONE;
    if (generator.tones.empty())
        return XQ_SUCCESS;
    if (frame->size < port->info.bytes_per_frame())
        return XQ_ETOOSMALL;

    frame->type = XQMEDIA_FRAME_TYPE_AUDIO;
    frame->size = port->info.bytes_per_frame();
    mutable_samples room = frame->samples();
    std::fill(room.begin(), room.end(), 0);
    while (!room.empty() && !generator.tones.empty())
        room = room.subspan(make_block(generator, room));
    return XQ_SUCCESS;
}

xq_status on_destroy(xqmedia_port *port)
{
    auto &generator = static_cast<tone_generator &>(*port);
    // Waits for an operation that is still under way.
    xq::lock_guard{generator.lock}.unlock();
    xq_lock_destroy(std::exchange(generator.lock, nullptr));
    return XQ_SUCCESS;
}

xqmedia_tone_desc normalised(xqmedia_tone_desc tone)
{
    tone.volume = tone.volume ? xqmedia::saturate(std::abs(tone.volume)) : default_volume;
    tone.flags = tone.off_msec ? tone_faded : 0;
    return tone;
}

} // namespace

xq_status xqmedia_tonegen_create(xq_pool *pool, xq_str name, unsigned clock_rate, unsigned channel_count,
                                 unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                 xqmedia_port **out)
{
    if (!pool || !out || !clock_rate || !samples_per_frame || (channel_count != 1 && channel_count != 2) ||
        samples_per_frame % channel_count != 0 || bits_per_sample != XQMEDIA_PCM_BITS)
        return XQ_EINVAL;

    auto *generator = xq::pool_new<tone_generator>(pool);
    xqmedia_port_info_init(&generator->info, name.empty() ? "tonegen" : xq_str_dup(pool, name),
                           XQMEDIA_SIG_PORT_TONEGEN, clock_rate, channel_count, bits_per_sample, samples_per_frame);
    generator->get_frame = get_frame;
    generator->on_destroy = on_destroy;
    generator->options = options;

    const auto create_lock = options & XQMEDIA_TONEGEN_NO_LOCK ? xq_lock_create_null : xq_lock_create_simple_mutex;
    XQ_TRY(create_lock(pool, "tonegen", &generator->lock));
    *out = generator;
    return XQ_SUCCESS;
}

xq_status xqmedia_tonegen_play(xqmedia_port *port, std::span<const xqmedia_tone_desc> tones, unsigned options)
{
    tone_generator *generator = as_tone_generator(port);
    if (!generator || tones.empty())
        return XQ_EINVAL;
    // A looping queue without length would never fill a frame.
    for (const xqmedia_tone_desc &tone : tones)
        if (tone.on_msec < 0 || tone.off_msec < 0 || generator->length_of(tone) == 0)
            return XQ_EINVAL;

    xq::lock_guard guard{generator->lock};
    if (generator->tones.size() + tones.size() > XQMEDIA_TONEGEN_MAX_TONES)
        return XQ_ETOOMANY;
    generator->playback_options = options;
    for (const xqmedia_tone_desc &tone : tones)
        generator->tones.push_back(normalised(tone));
    return XQ_SUCCESS;
}

xq_status xqmedia_tonegen_rewind(xqmedia_port *port)
{
    tone_generator *generator = as_tone_generator(port);
    if (!generator)
        return XQ_EINVAL;

    xq::lock_guard guard{generator->lock};
    generator->current = 0;
    generator->samples_made = 0;
    return XQ_SUCCESS;
}
