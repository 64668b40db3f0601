#include <audiodev/wave_stream_internal.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/thread.hpp>
#include <xqmedia/audio/dsp/companding.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

namespace xqmedia::audiodev {

namespace {

constexpr std::uint64_t min_buffer_count = 2;
constexpr int full_volume = 100;
/// Room for the lengths of an extended frame's subframes.
constexpr std::size_t subframe_overhead = 136;

/// What tells the two directions apart.
struct side_traits {
    wave::direction way;
    xqmedia_aud_dev_cap latency_cap;
    int default_latency_ms;
    const char *role;
    const char *started;
    const char *stopped;
};

constexpr side_traits playback_traits{
    .way = wave::direction::playback,
    .latency_cap = XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY,
    .default_latency_ms = XQMEDIA_SND_DEFAULT_PLAY_LATENCY,
    .role = "player",
    .started = "WMME playback stream started",
    .stopped = "Stopped WMME playback stream",
};

constexpr side_traits capture_traits{
    .way = wave::direction::capture,
    .latency_cap = XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY,
    .default_latency_ms = XQMEDIA_SND_DEFAULT_REC_LATENCY,
    .role = "recorder",
    .started = "WMME capture stream started",
    .stopped = "Stopped WMME capture stream",
};

struct side {
    const side_traits &traits;
    wave::device device;
    decltype(wave_route::callback) callback = nullptr;
    xq_timestamp timestamp = 0;
};

struct wave_stream : xqmedia_aud_stream {
    xq_pool *pool = nullptr;
    /// Fixed at creation.
    xqmedia_aud_param param;
    /// Null for PCM.
    const companding_law *law = nullptr;
    void *user_data = nullptr;
    /// In percent, as it was set. The devices have no volume of their own, so it is applied to the samples.
    std::atomic<int> volume = full_volume;

    /// Guards the devices and the two flags. It is not held during callbacks.
    xq_mutex *mutex = nullptr;
    side playback{playback_traits};
    side capture{capture_traits};
    bool running = false;
    bool quit = false;

    xq_thread *thread = nullptr;
    wave::alarm alarm;
    // The thread's own: the frame in hand, as the device has it and as subframes.
    xq::mutable_bytes buffer;
    xq::mutable_bytes subframes;

    unsigned frame_length() const { return param.samples_per_frame / param.channel_count; }
    unsigned frame_time() const { return frame_time_ms(param.clock_rate, 1, frame_length()); }
    int applied_volume() const { return std::clamp(volume.load(), 0, full_volume); }

    xq::fixed_vector<side *, 2> open_sides()
    {
        xq::fixed_vector<side *, 2> sides{&playback, &capture};
        sides.erase_if([](const side *candidate) { return !candidate->device.is_open(); });
        return sides;
    }
};

// The stream's thread. Each function here is called with the mutex held.

xqmedia_frame_ext next_frame(wave_stream &stream, side &which)
{
    xqmedia_frame_ext frame;
    frame.type = stream.law ? XQMEDIA_FRAME_TYPE_EXTENDED : XQMEDIA_FRAME_TYPE_AUDIO;
    frame.buf = stream.law ? nullptr : stream.buffer.data();
    frame.size = stream.buffer.size();
    frame.timestamp = std::exchange(which.timestamp, which.timestamp + stream.frame_length());
    frame.storage = stream.subframes;
    return frame;
}

xq_status call_back(wave_stream &stream, side &which, xqmedia_frame *frame)
{
    xq::unlock_guard unlocked{stream.mutex};
    return which.callback(stream.user_data, frame);
}

/// Leaves in the stream's buffer what the device should play for the frame.
void render(wave_stream &stream, const xqmedia_frame_ext &frame)
{
    const xq::mutable_bytes buffer = stream.buffer;
    const float gain = static_cast<float>(stream.applied_volume()) / full_volume;
    if (!stream.law) {
        const xqmedia_frame pcm{.buf = buffer.data(), .size = buffer.size()};
        amplify(pcm.samples(), frame.type == XQMEDIA_FRAME_TYPE_NONE ? 0 : gain);
        return;
    }

    std::fill(buffer.begin(), buffer.end(), stream.law->compress(0));
    if (frame.type == XQMEDIA_FRAME_TYPE_EXTENDED)
        xqmedia_frame_ext_copy_payload(frame, buffer);
    for (std::uint8_t &code : buffer)
        code = stream.law->compress(saturate(stream.law->expand(code) * gain));
}

xq_status play_frame(wave_stream &stream)
{
    xqmedia_frame_ext frame = next_frame(stream, stream.playback);
    XQ_TRY(call_back(stream, stream.playback, &frame));
    if (!stream.running)
        return XQ_SUCCESS;
    render(stream, frame);
    return stream.playback.device.transfer(stream.buffer);
}

xq_status capture_frame(wave_stream &stream)
{
    XQ_TRY(stream.capture.device.transfer(stream.buffer));
    xqmedia_frame_ext frame = next_frame(stream, stream.capture);
    if (stream.law)
        XQ_TRY(xqmedia_frame_ext_append_subframe(&frame, stream.buffer, 8 * stream.param.samples_per_frame,
                                                 stream.param.samples_per_frame));
    return call_back(stream, stream.capture, &frame);
}

xq_status serve(wave_stream &stream, side &which)
{
    return &which == &stream.playback ? play_frame(stream) : capture_frame(stream);
}

/// Echo cancellation needs playback and capture to alternate frame by frame, while devices hand out frames in bursts.
/// So a side waits for its turn, unless it has fallen so far behind that its buffers are in danger.
xq_status take_turn(wave_stream &stream, side *&due, side *&other)
{
    unsigned ready = 0;
    XQ_TRY(due->device.count_ready(&ready));
    if (ready) {
        std::swap(due, other);
        return serve(stream, *other);
    }

    XQ_TRY(other->device.count_ready(&ready));
    if (other->device.is_pressing(ready))
        return serve(stream, *other);

    due->device.wait(stream.alarm, std::chrono::milliseconds{std::max(stream.frame_time(), 1u)}, stream.mutex);
    return XQ_SUCCESS;
}

xq_status serve_until_quit(wave_stream &stream)
{
    side *due = stream.open_sides().front();
    side *other = stream.open_sides().back();
    for (;;) {
        xq::lock_guard guard{stream.mutex};
        if (stream.quit)
            return XQ_SUCCESS;
        if (stream.running) {
            XQ_TRY(take_turn(stream, due, other));
        } else {
            guard.unlock();
            stream.alarm.wait();
        }
    }
}

int run_thread(void *argument)
{
    xq_thread_set_prio(xq_thread_current(), xq_thread_get_prio_max());
    if (const xq_status status = serve_until_quit(*static_cast<wave_stream *>(argument)))
        XQ_PERROR(3, wave_sender, status, "Sound device stopped");
    XQ_LOG(5, wave_sender, "WMME: thread stopping..");
    return 0;
}

// The stream's operations.

xq_status get_param(xqmedia_aud_stream *base, xqmedia_aud_param *out)
{
    const auto &stream = static_cast<wave_stream &>(*base);
    *out = stream.param;
    if (stream.playback.device.is_open())
        xqmedia_aud_param_set_cap(out, XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME, stream.volume);
    return XQ_SUCCESS;
}

xq_status get_cap(xqmedia_aud_stream *base, xqmedia_aud_dev_cap cap, int *value)
{
    auto &stream = static_cast<wave_stream &>(*base);
    if (cap == XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME && stream.playback.device.is_open()) {
        *value = stream.applied_volume();
        return XQ_SUCCESS;
    }
    for (const side *open : stream.open_sides())
        if (cap == open->traits.latency_cap)
            return xqmedia_aud_param_get_cap(&stream.param, cap, value);
    return XQMEDIA_EAUD_INVCAP;
}

xq_status set_cap(xqmedia_aud_stream *base, xqmedia_aud_dev_cap cap, int value)
{
    auto &stream = static_cast<wave_stream &>(*base);
    if (cap != XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME || !stream.playback.device.is_open())
        return XQMEDIA_EAUD_INVCAP;
    stream.volume = value;
    return XQ_SUCCESS;
}

xq_status start(xqmedia_aud_stream *base)
{
    auto &stream = static_cast<wave_stream &>(*base);
    xq::lock_guard guard{stream.mutex};
    if (stream.running)
        return XQ_SUCCESS;

    for (side *open : stream.open_sides()) {
        XQ_TRY(open->device.start());
        XQ_LOG(4, wave_sender, "%s", open->traits.started);
    }
    stream.running = true;
    stream.alarm.ring();
    return XQ_SUCCESS;
}

xq_status stop(xqmedia_aud_stream *base)
{
    auto &stream = static_cast<wave_stream &>(*base);
    xq::lock_guard guard{stream.mutex};
    if (!std::exchange(stream.running, false))
        return XQ_SUCCESS;

    for (side *open : stream.open_sides()) {
        XQ_TRY(open->device.stop());
        XQ_LOG(4, wave_sender, "%s", open->traits.stopped);
    }
    return XQ_SUCCESS;
}

void end_thread(wave_stream &stream)
{
    {
        xq::lock_guard guard{stream.mutex};
        stream.quit = true;
    }
    stream.alarm.ring();
    xq_thread_join(stream.thread);
    xq_thread_destroy(stream.thread);
}

xq_status destroy(xqmedia_aud_stream *base)
{
    auto &stream = static_cast<wave_stream &>(*base);
    stop(base);
    if (stream.thread)
        end_thread(stream);
    xq_mutex_destroy(stream.mutex);

    const xq::owned_pool pool{stream.pool};
    std::destroy_at(&stream);
    return XQ_SUCCESS;
}

constexpr xqmedia_aud_stream_op stream_operations{
    .get_param = get_param,
    .get_cap = get_cap,
    .set_cap = set_cap,
    .start = start,
    .stop = stop,
    .destroy = destroy,
};

// Creation.

xq_status check_format(const xqmedia_aud_param &param)
{
    if (!param.clock_rate || !param.channel_count || !param.samples_per_frame ||
        param.samples_per_frame % param.channel_count != 0)
        return XQ_EINVAL;
    if (param.ext_format.id == XQMEDIA_FORMAT_PCM)
        return XQ_SUCCESS;
    const bool supported = companding_law_of(param.ext_format.id) && param.flags & XQMEDIA_AUD_DEV_CAP_EXT_FORMAT;
    return supported ? XQ_SUCCESS : XQMEDIA_EAUD_BADFORMAT;
}

xq_status open_side(wave_stream &stream, side &which, wave_route route)
{
    xqmedia_aud_param &param = stream.param;
    int latency_ms = which.traits.default_latency_ms;
    if (xqmedia_aud_param_get_cap(&param, which.traits.latency_cap, &latency_ms) != XQ_SUCCESS)
        xqmedia_aud_param_set_cap(&param, which.traits.latency_cap, latency_ms);
    if (latency_ms < 0)
        return XQMEDIA_EAUD_BADLATENCY;
    if (!route.device)
        return XQ_EINVAL;

    const std::uint64_t buffer_count = std::uint64_t{param.clock_rate} * latency_ms / stream.frame_length() / 1000;
    const wave::device_settings settings{
        .format = param.ext_format.id,
        .clock_rate = param.clock_rate,
        .channel_count = param.channel_count,
        .frame_length = stream.frame_length(),
        .buffer_count = static_cast<unsigned>(std::max(buffer_count, min_buffer_count)),
    };
    XQ_TRY(which.device.open(route.device->address, which.traits.way, settings));
    which.callback = route.callback;

    XQ_LOG(4, wave_sender,
           " WaveAPI Sound %s \"%s\" initialized (format=%s, clock_rate=%d, channel_count=%d, samples_per_frame=%d "
           "(%dms))",
           which.traits.role, route.device->info.name.data(), format_name{param.ext_format.id}.c_str(),
           param.clock_rate, param.channel_count, param.samples_per_frame, stream.frame_time());
    return XQ_SUCCESS;
}

} // namespace

xq_status create_wave_stream(xq_pool_factory *pool_factory, const xqmedia_aud_param &param, wave_route capture,
                             wave_route playback, void *user_data, xqmedia_aud_stream **out)
{
    XQ_TRY(check_format(param));
    xq::owned_pool pool{xq_pool_create(pool_factory, "wmme-dev", 1000, 1000)};
    if (!pool)
        return XQ_ENOMEM;

    xq::owned<wave_stream, destroy> stream{xq::pool_new_with_destructor<wave_stream>(pool.get())};
    stream->op = &stream_operations;
    stream->pool = pool.release();
    stream->param = param;
    stream->law = companding_law_of(param.ext_format.id);
    stream->user_data = user_data;
    if (param.flags & XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME)
        stream->volume = param.output_vol;

    const std::size_t bytes_per_frame = param.samples_per_frame * (stream->law ? 1 : sizeof(std::int16_t));
    stream->buffer = xq::pool_array<std::uint8_t>(stream->pool, bytes_per_frame);
    if (stream->law)
        stream->subframes = xq::pool_array<std::uint8_t>(stream->pool, bytes_per_frame + subframe_overhead);

    if (param.dir & XQMEDIA_DIR_PLAYBACK)
        XQ_TRY(open_side(*stream, stream->playback, playback));
    if (param.dir & XQMEDIA_DIR_CAPTURE)
        XQ_TRY(open_side(*stream, stream->capture, capture));
    XQ_TRY(xq_mutex_create_simple(stream->pool, "wmme", &stream->mutex));
    XQ_TRY(stream->alarm.open());
    XQ_TRY(xq_thread_create(stream->pool, "wmme", run_thread, stream.get(), XQ_THREAD_DEFAULT_STACK_SIZE, 0,
                            &stream->thread));

    *out = stream.release();
    return XQ_SUCCESS;
}

} // namespace xqmedia::audiodev
