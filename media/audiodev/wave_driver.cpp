/*
 * Presents the devices found by the wave layer as a device factory. The layer's lists become one
 * array of descriptions, and a device's position in that array is its number in every operation
 * here. Init and refresh build the array, the queries read it, and create_stream turns numbers
 * into entries for the wave stream. The array has a pool of its own, so a refresh can replace it
 * while the factory stays.
 */
#include <audiodev/wave_driver_internal.hpp>

#include <audiodev/wave_stream_internal.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>

namespace {

using namespace xqmedia;
using audiodev::wave_device;
using audiodev::wave_sender;

constexpr unsigned default_clock_rate = 16000;
constexpr unsigned default_frame_time_ms = 20;
/// The system converts channels, so every device takes mono and stereo.
constexpr unsigned channels_offered = 2;

// The factory object itself lies in `pool`, while `devices` is a view into `device_pool`. Whatever
// releases a pool has to respect that.
struct wave_factory : xqmedia_aud_dev_factory {
    xq_pool *pool = nullptr;
    xq_pool *device_pool = nullptr;
    std::span<const wave_device> devices;

    // A negative index cast to unsigned also ends up null: -1 becomes 4294967295, past the end of
    // any list. A pointer from here is good until the next refresh, which frees the array.
    const wave_device *device(unsigned number) const { return number < devices.size() ? &devices[number] : nullptr; }
};

// The numbers depend on each other: 8000 samples a second of 8 bits make 64000 bits a second, and
// a frame of 20000 microseconds is 160 bytes.
constexpr xqmedia_format companded_format(xqmedia_format_id id)
{
    const xqmedia_audio_format_detail audio{.clock_rate = 8000,
                                            .channel_count = 1,
                                            .frame_time_usec = 20000,
                                            .bits_per_sample = 8,
                                            .avg_bps = 64000,
                                            .max_bps = 64000};
    return {id, XQMEDIA_TYPE_AUDIO, XQMEDIA_FORMAT_DETAIL_AUDIO, audio};
}

// `dir` may hold both directions, as it can for the mapper; each one adds its own channel count
// and capabilities. Volume is offered for playback alone.
wave_device describe(const wave::device_address &address, xq_str name, xqmedia_dir dir)
{
    xqmedia_aud_dev_info info{
        .default_clock_rate = default_clock_rate,
        .driver = {"WMME"},
        .caps = XQMEDIA_AUD_DEV_CAP_EXT_FORMAT,
        .ext_formats = {companded_format(XQMEDIA_FORMAT_ULAW), companded_format(XQMEDIA_FORMAT_ALAW)},
    };
    xq_str_ncopy_nul(info.name, name);
    if (dir & XQMEDIA_DIR_CAPTURE) {
        info.input_count = channels_offered;
        info.caps |= XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY;
    }
    if (dir & XQMEDIA_DIR_PLAYBACK) {
        info.output_count = channels_offered;
        info.caps |= XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY | XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME;
    }
    return {info, address};
}

xqmedia_dir directions(bool captures, bool plays)
{
    return static_cast<xqmedia_dir>((captures ? XQMEDIA_DIR_CAPTURE : XQMEDIA_DIR_NONE) |
                                    (plays ? XQMEDIA_DIR_PLAYBACK : XQMEDIA_DIR_NONE));
}

// The order fixes the device numbers: mapper, inputs, outputs. A card device that can do both
// directions is listed twice, once for each.
std::span<const wave_device> enumerate(xq_pool *pool)
{
    const xqmedia_dir mapper_dir =
        directions(wave::has_mapper(wave::direction::capture), wave::has_mapper(wave::direction::playback));
    const wave::card_devices inputs = wave::list_card_devices(wave::direction::capture);
    const wave::card_devices outputs = wave::list_card_devices(wave::direction::playback);

    // Sized for the largest case, with one slot for the mapper. With two inputs and three outputs
    // that is six slots; if there is no mapper, five are filled and first(count) cuts off the
    // spare one.
    const auto devices = xq::pool_array<wave_device>(pool, 1 + inputs.size() + outputs.size());
    std::size_t count = 0;
    if (mapper_dir != XQMEDIA_DIR_NONE)
        devices[count++] = describe(wave::mapper, "Wave mapper", mapper_dir);
    for (const wave::card_device &input : inputs)
        devices[count++] = describe(input.address, input.name.data(), XQMEDIA_DIR_CAPTURE);
    for (const wave::card_device &output : outputs)
        devices[count++] = describe(output.address, output.name.data(), XQMEDIA_DIR_PLAYBACK);
    return devices.first(count);
}

void log_devices(std::span<const wave_device> devices)
{
    if (devices.empty())
        return XQ_LOG(4, wave_sender, "WMME found no sound devices");

    XQ_LOG(4, wave_sender, "WMME found %d devices:", static_cast<int>(devices.size()));
    int number = 0;
    for (const auto &[info, address] : devices)
        XQ_LOG(4, wave_sender, " dev_id %d: %s  (in=%d, out=%d)", number++, info.name.data(), info.input_count,
               info.output_count);
}

xq_status refresh(xqmedia_aud_dev_factory *base)
{
    auto &factory = static_cast<wave_factory &>(*base);
    // The view is emptied before its pool goes, so that a failure to create the new pool leaves a
    // factory with no devices and not one pointing into freed memory.
    factory.devices = {};
    xq_pool_release(factory.device_pool);
    factory.device_pool = xq_pool_create(factory.pool->factory, "WMME", 1000, 1000);
    if (!factory.device_pool)
        return XQ_ENOMEM;

    factory.devices = enumerate(factory.device_pool);
    log_devices(factory.devices);
    return XQ_SUCCESS;
}

xq_status init(xqmedia_aud_dev_factory *base)
{
    // Comes before refresh because probing for devices can make ALSA print errors, which startup
    // silences.
    wave::startup();
    XQ_TRY(refresh(base));
    XQ_LOG(4, wave_sender, "WMME initialized");
    return XQ_SUCCESS;
}

xq_status destroy(xqmedia_aud_dev_factory *base)
{
    auto &factory = static_cast<wave_factory &>(*base);
    wave::shutdown();
    // The factory lies in `pool`, so that pool goes last: `device_pool` has to be read from the
    // factory first, and nothing may touch the factory afterwards.
    xq_pool_release(factory.device_pool);
    xq_pool_release(factory.pool);
    return XQ_SUCCESS;
}

unsigned get_dev_count(xqmedia_aud_dev_factory *base)
{
    return static_cast<unsigned>(static_cast<wave_factory *>(base)->devices.size());
}

xq_status get_dev_info(xqmedia_aud_dev_factory *base, unsigned number, xqmedia_aud_dev_info *out)
{
    const wave_device *device = static_cast<wave_factory *>(base)->device(number);
    if (!device)
        return XQMEDIA_EAUD_INVDEV;
    *out = device->info;
    return XQ_SUCCESS;
}

// Suggests mono PCM in every direction the device has. At 16000 Hz a frame of 20 ms is 320
// samples. The index of a missing direction is XQMEDIA_AUD_INVALID_DEV, and `dir` leaves that
// direction out.
xq_status default_param(xqmedia_aud_dev_factory *base, unsigned number, xqmedia_aud_param *out)
{
    xqmedia_aud_dev_info info;
    XQ_TRY(get_dev_info(base, number, &info));

    const auto index = static_cast<xqmedia_aud_dev_index>(number);
    *out = {
        .dir = directions(info.input_count > 0, info.output_count > 0),
        .rec_id = info.input_count ? index : XQMEDIA_AUD_INVALID_DEV,
        .play_id = info.output_count ? index : XQMEDIA_AUD_INVALID_DEV,
        .clock_rate = info.default_clock_rate,
        .channel_count = 1,
        .samples_per_frame = samples_per_frame(info.default_clock_rate, 1, default_frame_time_ms),
        .bits_per_sample = XQMEDIA_PCM_BITS,
        .flags = XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY | XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY,
        .input_latency_ms = XQMEDIA_SND_DEFAULT_REC_LATENCY,
        .output_latency_ms = XQMEDIA_SND_DEFAULT_PLAY_LATENCY,
    };
    return XQ_SUCCESS;
}

xq_status create_stream(xqmedia_aud_dev_factory *base, const xqmedia_aud_param &param, xqmedia_aud_rec_cb rec_cb,
                        xqmedia_aud_play_cb play_cb, void *user_data, xqmedia_aud_stream **out)
{
    // The indexes are already this driver's numbers. One that matches no entry reaches the wave
    // stream as a null device.
    const auto &factory = static_cast<wave_factory &>(*base);
    return audiodev::create_wave_stream(
        factory.pool->factory, param, {factory.device(static_cast<unsigned>(param.rec_id)), rec_cb},
        {factory.device(static_cast<unsigned>(param.play_id)), play_cb}, user_data, out);
}

constexpr xqmedia_aud_dev_factory_op factory_operations{
    .init = init,
    .destroy = destroy,
    .get_dev_count = get_dev_count,
    .get_dev_info = get_dev_info,
    .default_param = default_param,
    .create_stream = create_stream,
    .refresh = refresh,
};

} // namespace

xqmedia_aud_dev_factory *xqmedia_wmme_factory_create(xq_pool_factory *pool_factory)
{
    xq::owned_pool pool{xq_pool_create(pool_factory, "WMME base", 1000, 1000)};
    if (!pool)
        return nullptr;

    auto *factory = xq::pool_new<wave_factory>(pool.get());
    factory->op = &factory_operations;
    // From here the factory owns the pool it lies in, and destroy releases it; until then the
    // guard would. The device list stays empty until init.
    factory->pool = pool.release();
    return factory;
}
