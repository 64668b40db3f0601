/*
 * Mixes sound between numbered slots, one frame per tick. The tick runs when somebody pulls a
 * frame from the bridge's own port: it reads the ports that have listeners, adds their samples to
 * the listeners' mixes, hands slot 0's mix back to the caller and writes the other mixes to their
 * ports. Microphone frames arrive separately through the same port and wait in a delay buffer
 * until a tick reads them as slot 0. Slots and connections are changed and reported under the
 * mutex that the tick holds as well.
 */
#include <xqmedia/audio/bridge/conference.hpp>

#include <xq/array.hpp>
#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/bridge/mixer_internal.hpp>
#include <xqmedia/audio/bridge/port_adapter_internal.hpp>
#include <xqmedia/audio/dsp/delay_buffer.hpp>
#include <xqmedia/audio/dsp/sample_math.hpp>
#include <xqmedia/audio/ports/sound_port.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>
#include <atomic>

using xqmedia::mutable_samples;

// Callers give levels relative to unity while the slots store gains, and set_gain and
// xqmedia_conf_get_port_info convert by adding or subtracting unity_gain alone. That works only
// while both scales have the same unit.
static_assert(XQMEDIA_CONF_LEVEL_UNIT == xqmedia::unity_gain);

/// An occupied slot.
struct xqmedia_conf_port {
    xq_str name;
    xqmedia_format format;
    /// Attached to no port in slot 0.
    xqmedia::port_adapter adapter;
    xqmedia::mixer mix;
    // For what the port sends into the bridge; tx_gain is for the mix that it gets back.
    xqmedia::bridge_gain rx_gain = xqmedia::unity_gain;
    xqmedia::bridge_gain tx_gain = xqmedia::unity_gain;

    /// With room for every slot of the bridge.
    std::span<unsigned> listener_table;
    unsigned listener_count = 0;
    /// How many listener tables hold this slot.
    unsigned transmitter_count = 0;

    std::span<unsigned> listeners() const { return listener_table.first(listener_count); }
};

/// The bridge is its own master port.
struct xqmedia_conf : xqmedia_port {
    unsigned options = 0;
    xqmedia::frame_shape shape;
    /// Null with XQMEDIA_CONF_NO_DEVICE.
    xqmedia_snd_port *sound_port = nullptr;

    // The microphone's frames come in without the mutex, so that capture never waits for a tick.
    xqmedia_delay_buf *microphone = nullptr;
    // Written under the mutex with the connections, read without it by take_microphone_frame.
    std::atomic<bool> microphone_has_listeners = false;

    /// Guards all that follows.
    xq_mutex *mutex = nullptr;
    /// Null for a free slot.
    std::span<xqmedia_conf_port *> slots;
    // Equals the sum of listener_count over all slots, and that of transmitter_count; link and
    // unlink keep the three in step.
    unsigned connection_count = 0;
    std::array<char, 80> device_name{};
    /// The frame in hand during a tick.
    mutable_samples scratch;

    xqmedia_conf_port *slot(unsigned number) const { return number < slots.size() ? slots[number] : nullptr; }
};

namespace {

constexpr char sender[] = "conference";

constexpr unsigned device_slot = 0;
constexpr unsigned microphone_delay_frames = 8;

// The tick. A port that is called may change the slots, so they are looked up afresh after each call.

bool read_slot(xqmedia_conf &conf, unsigned number)
{
    if (number == device_slot)
        return xqmedia_delay_buf_get(conf.microphone, conf.scratch) == XQ_SUCCESS;
    return conf.slots[number]->adapter.read(conf.scratch);
}

void gather(xqmedia_conf &conf)
{
    for (unsigned number = 0; number < conf.slots.size(); ++number) {
        const xqmedia_conf_port *source = conf.slots[number];
        // A port without listeners is not even read. One that has no frame this time adds nothing
        // to any mix.
        if (!source || source->listener_count == 0 || !read_slot(conf, number))
            continue;
        xqmedia::apply_gain(conf.scratch, source->rx_gain);
        // Read after the port was called, so that a disconnection made during the call already
        // counts.
        for (const unsigned listener : source->listeners())
            conf.slots[listener]->mix.add(conf.scratch);
    }
}

/// False when nobody transmits to the slot.
bool take_mix(xqmedia_conf_port &sink, mutable_samples frame)
{
    // A port called during gather may disconnect a source whose samples are in the mix already.
    // Clearing keeps them from turning up in a later tick.
    if (sink.transmitter_count == 0) {
        sink.mix.clear();
        return false;
    }
    sink.mix.take(frame, sink.tx_gain);
    return true;
}

void deliver(xqmedia_conf &conf, xq_timestamp timestamp)
{
    // Slot 0 is left out, as tick hands its mix to the caller. A port to which nobody transmits is
    // still called in every tick, with the timestamp but no samples.
    for (xqmedia_conf_port *sink : conf.slots.subspan(device_slot + 1)) {
        if (sink && take_mix(*sink, conf.scratch))
            sink->adapter.write(conf.scratch, timestamp);
        else if (sink)
            sink->adapter.write_nothing(timestamp);
    }
}

xq_status tick(xqmedia_port *master, xqmedia_frame *frame)
{
    auto &conf = static_cast<xqmedia_conf &>(*master);
    if (frame->samples().size() < conf.shape.samples_per_frame)
        return XQMEDIA_ENCSAMPLESPFRAME;
    frame->size = conf.scratch.size_bytes();

    // Held while the ports are called, which may in turn call the bridge: the mutex is recursive.
    xq::lock_guard guard{conf.mutex};
    // All sources are gathered before any mix is taken, so a port's sound reaches every listener
    // in the same tick, whichever has the lower number.
    gather(conf);
    const bool audible =
        take_mix(*conf.slots[device_slot], frame->samples()) && xqmedia::signal_level(frame->samples()) > 0;
    frame->type = audible ? XQMEDIA_FRAME_TYPE_AUDIO : XQMEDIA_FRAME_TYPE_NONE;
    deliver(conf, frame->timestamp);
    return XQ_SUCCESS;
}

xq_status take_microphone_frame(xqmedia_port *master, xqmedia_frame *frame)
{
    auto &conf = static_cast<xqmedia_conf &>(*master);
    // Only the size of scratch is looked at; its samples belong to the tick, which may be running.
    if (frame->size != conf.scratch.size_bytes())
        return XQMEDIA_ENCSAMPLESPFRAME;
    if (!conf.microphone)
        return XQ_EBUG;
    // Without listeners gather never reads the buffer, so the frames are dropped here instead of
    // piling up. The caller sees success.
    if (frame->type != XQMEDIA_FRAME_TYPE_AUDIO || !conf.microphone_has_listeners)
        return XQ_SUCCESS;
    return xqmedia_delay_buf_put(conf.microphone, frame->samples());
}

// Slots and connections.

xqmedia_conf_port *make_slot(const xqmedia_conf &conf, xq_pool *pool, xq_str name, const xqmedia_format &format)
{
    auto *slot = xq::pool_new<xqmedia_conf_port>(pool, xq_str_dup(pool, name), format);
    slot->listener_table = xq::pool_array<unsigned>(pool, conf.slots.size());
    slot->mix.allocate(pool, conf.shape.samples_per_frame, conf.shape.clock_rate / conf.shape.samples_per_frame);
    return slot;
}

/// Where the sink stands among the source's listeners; their number when it is not one of them.
std::size_t position_of(const xqmedia_conf_port &source, unsigned sink)
{
    // With listeners 2 and 5, sink 5 stands at 1 and sink 7 gives 2, the count itself, which is
    // how link and unlink tell absence.
    const std::span<unsigned> listeners = source.listeners();
    return static_cast<std::size_t>(std::find(listeners.begin(), listeners.end(), sink) - listeners.begin());
}

/// False when they are connected already.
bool link(xqmedia_conf &conf, unsigned source_number, unsigned sink)
{
    xqmedia_conf_port &source = *conf.slots[source_number];
    if (position_of(source, sink) < source.listener_count)
        return false;

    // Needs no bounds check: the table has an entry for every slot, and duplicates were refused
    // above.
    source.listener_table[source.listener_count++] = sink;
    ++conf.slots[sink]->transmitter_count;
    ++conf.connection_count;
    if (source_number == device_slot)
        conf.microphone_has_listeners = true;
    return true;
}

/// False when they are not connected.
bool unlink(xqmedia_conf &conf, unsigned source_number, unsigned sink)
{
    xqmedia_conf_port &source = *conf.slots[source_number];
    const std::size_t position = position_of(source, sink);
    if (position == source.listener_count)
        return false;

    xq_array_erase(source.listener_table.data(), source.listener_count--, position);
    --conf.slots[sink]->transmitter_count;
    --conf.connection_count;
    if (source_number == device_slot && source.listener_count == 0) {
        // What the microphone heard last is not for whoever listens next.
        conf.microphone_has_listeners = false;
        // The flag goes down first; in the other order a new frame could enter between the reset
        // and the flag.
        xqmedia_delay_buf_reset(conf.microphone);
    }
    return true;
}

xq_status set_gain(xqmedia_conf *conf, unsigned number, xqmedia::bridge_gain xqmedia_conf_port::*gain, int level)
{
    // The lowest level gives a gain of 0, silence; level 0 is unity, and a level of one unit
    // doubles the sound. Anything lower would make the gain negative.
    if (!conf || level < -XQMEDIA_CONF_LEVEL_UNIT)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    xqmedia_conf_port *slot = conf->slot(number);
    if (!slot)
        return XQ_EINVAL;
    slot->*gain = xqmedia::unity_gain + level;
    return XQ_SUCCESS;
}

// The sound device.

void name_after_device(xqmedia_conf &conf)
{
    // A failed query is no error and leaves the name that slot 0 was created with.
    xqmedia_aud_param param;
    xqmedia_aud_dev_info device;
    if (xqmedia_aud_stream_get_param(xqmedia_snd_port_get_snd_stream(conf.sound_port), &param) == XQ_SUCCESS &&
        xqmedia_aud_dev_get_info(param.dir & XQMEDIA_DIR_CAPTURE ? param.rec_id : param.play_id, &device) == XQ_SUCCESS)
        xqmedia_conf_set_port0_name(&conf, device.name.data());
}

xq_status open_sound_device(xqmedia_conf &conf, xq_pool *pool)
{
    const auto [clock_rate, channel_count, samples_per_frame] = conf.shape;
    if (conf.options & XQMEDIA_CONF_NO_MIC)
        XQ_TRY(xqmedia_snd_port_create_player(pool, XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV, clock_rate, channel_count,
                                              samples_per_frame, XQMEDIA_PCM_BITS, 0, &conf.sound_port));
    else
        XQ_TRY(xqmedia_snd_port_create(pool, XQMEDIA_AUD_DEFAULT_CAPTURE_DEV, XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV,
                                       clock_rate, channel_count, samples_per_frame, XQMEDIA_PCM_BITS, 0,
                                       &conf.sound_port));
    name_after_device(conf);
    XQ_LOG(5, sender, "Sound device successfully created for port 0");
    // Last, because from here on the device may call tick and take_microphone_frame, which need
    // the whole bridge in place.
    return xqmedia_snd_port_connect(conf.sound_port, &conf);
}

} // namespace

xq_status xqmedia_conf_create(xq_pool *pool, unsigned max_slots, unsigned clock_rate, unsigned channel_count,
                              unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                              xqmedia_conf **out)
{
    const xqmedia::frame_shape shape{clock_rate, channel_count, samples_per_frame};
    if (!pool || !out || !max_slots || !shape.usable() || bits_per_sample != XQMEDIA_PCM_BITS)
        return XQ_EINVAL;
    XQ_LOG(5, sender, "Creating conference bridge with %d ports", max_slots);

    // Each failure below returns through xqmedia_conf_destroy, which thus also serves a bridge
    // that is only partly built. The memory itself belongs to the pool.
    xq::owned<xqmedia_conf, xqmedia_conf_destroy> conf{xq::pool_new<xqmedia_conf>(pool)};
    xqmedia_port_info_init(&conf->info, "Conf", XQMEDIA_SIG_PORT_CONF, clock_rate, channel_count, bits_per_sample,
                           samples_per_frame);
    conf->port_data.pointer = conf.get();
    conf->get_frame = tick;
    conf->put_frame = take_microphone_frame;
    conf->on_destroy = [](xqmedia_port *master) { return xqmedia_conf_destroy(static_cast<xqmedia_conf *>(master)); };
    conf->options = options;
    conf->shape = shape;
    conf->scratch = xq::pool_array<std::int16_t>(pool, samples_per_frame);
    // Comes before make_slot, which sizes the listener table by it. The number of slots then stays
    // the same until destruction.
    conf->slots = xq::pool_array<xqmedia_conf_port *>(pool, max_slots);
    conf->slots[device_slot] = make_slot(*conf, pool, "Master/sound", conf->info.format);

    // Eight frames: 160 mono samples at 8000 Hz last 20 ms, which allows 160 ms.
    const unsigned max_delay_ms =
        microphone_delay_frames * xqmedia::frame_time_ms(clock_rate, channel_count, samples_per_frame);
    XQ_TRY(xqmedia_delay_buf_create(pool, "Master/sound", clock_rate, samples_per_frame, channel_count, max_delay_ms, 0,
                                    &conf->microphone));
    // Needed before the sound device is opened, since naming slot 0 after the device locks it.
    XQ_TRY(xq_mutex_create(pool, "conf", XQ_MUTEX_RECURSE, &conf->mutex));
    if (!(options & XQMEDIA_CONF_NO_DEVICE))
        XQ_TRY(open_sound_device(*conf, pool));

    *out = conf.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_destroy(xqmedia_conf *conf)
{
    if (!conf)
        return XQ_EINVAL;

    // The order matters: once the sound port is gone, the device pulls and pushes no more frames,
    // so slots, buffer and mutex can follow. Without a device the caller must have stopped its
    // ticks, as no lock is taken here.
    xqmedia_snd_port_destroy(std::exchange(conf->sound_port, nullptr));
    for (xqmedia_conf_port *slot : std::exchange(conf->slots, {}))
        if (slot)
            slot->adapter.detach();
    xqmedia_delay_buf_destroy(std::exchange(conf->microphone, nullptr));
    xq_mutex_destroy(std::exchange(conf->mutex, nullptr));
    return XQ_SUCCESS;
}

xqmedia_port *xqmedia_conf_get_master_port(xqmedia_conf *conf)
{
    // With a sound device the ticks come from there; a second puller would take mixes away from
    // it.
    return conf && conf->options & XQMEDIA_CONF_NO_DEVICE ? conf : nullptr;
}

xq_status xqmedia_conf_set_port0_name(xqmedia_conf *conf, xq_str name)
{
    if (!conf)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    conf->info.name = xq_str_copy(conf->device_name, name);
    conf->slots[device_slot]->name = conf->info.name;
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_add_port(xqmedia_conf *conf, xq_pool *pool, xqmedia_port *port, xq_str name, unsigned *slot)
{
    if (!conf || !pool || !port)
        return XQ_EINVAL;
    const unsigned channel_count = port->info.channel_count();
    // Counts may differ when one side is mono: 2 into 1 and 1 into 2 pass, 2 into 4 does not.
    if (channel_count != conf->shape.channel_count && channel_count != 1 && conf->shape.channel_count != 1)
        return XQMEDIA_ENCCHANNEL;

    // Resamplers take milliseconds to set up, for which no tick should have to wait.
    xqmedia_conf_port *added = make_slot(*conf, pool, name.empty() ? port->info.name : name, port->info.format);
    const xqmedia_resample_method method{.high_quality = !(conf->options & XQMEDIA_CONF_USE_LINEAR),
                                         .large_filter = !(conf->options & XQMEDIA_CONF_SMALL_FILTER)};
    XQ_TRY(added->adapter.attach(pool, port, conf->shape, method));

    xq::lock_guard guard{conf->mutex};
    // The lowest free number is used, so that of a removed port comes back.
    const auto place = std::find(conf->slots.begin(), conf->slots.end(), nullptr);
    if (place == conf->slots.end()) {
        // The bridge turned out full after the port was attached, which has to be undone.
        added->adapter.detach();
        return XQ_ETOOMANY;
    }
    *place = added;
    if (slot)
        *slot = static_cast<unsigned>(place - conf->slots.begin());
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_remove_port(xqmedia_conf *conf, unsigned slot)
{
    if (!conf || slot == device_slot)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    if (!conf->slot(slot))
        return XQ_EINVAL;
    // Both directions have to go: gather follows listener numbers without a null check, and a
    // stale one would lead it to an empty slot, or later to a stranger's port.
    for (unsigned other = 0; other < conf->slots.size(); ++other) {
        if (conf->slots[other]) {
            unlink(*conf, other, slot);
            unlink(*conf, slot, other);
        }
    }
    std::exchange(conf->slots[slot], nullptr)->adapter.detach();
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_connect_port(xqmedia_conf *conf, unsigned source, unsigned sink)
{
    if (!conf)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    if (!conf->slot(source) || !conf->slot(sink))
        return XQ_EINVAL;
    // One direction only; a conversation takes a second call with the numbers swapped. Repeating a
    // connection changes nothing and succeeds.
    if (link(*conf, source, sink))
        XQ_LOG(4, sender, "Port %d (%.*s) transmitting to port %d (%.*s)", source,
               XQ_STR_ARG(conf->slots[source]->name), sink, XQ_STR_ARG(conf->slots[sink]->name));
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_disconnect_port(xqmedia_conf *conf, unsigned source, unsigned sink)
{
    if (!conf)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    if (!conf->slot(source) || !conf->slot(sink))
        return XQ_EINVAL;
    if (unlink(*conf, source, sink))
        XQ_LOG(4, sender, "Port %d (%.*s) stop transmitting to port %d (%.*s)", source,
               XQ_STR_ARG(conf->slots[source]->name), sink, XQ_STR_ARG(conf->slots[sink]->name));
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_adjust_rx_level(xqmedia_conf *conf, unsigned slot, int level)
{
    return set_gain(conf, slot, &xqmedia_conf_port::rx_gain, level);
}

xq_status xqmedia_conf_adjust_tx_level(xqmedia_conf *conf, unsigned slot, int level)
{
    return set_gain(conf, slot, &xqmedia_conf_port::tx_gain, level);
}

xq_status xqmedia_conf_get_port_info(xqmedia_conf *conf, unsigned slot, xqmedia_conf_port_info *out,
                                     std::span<unsigned> listener_room)
{
    if (!conf || !out)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    const xqmedia_conf_port *port = conf->slot(slot);
    if (!port)
        return XQ_EINVAL;

    // With five listeners and room for three, listener_slots holds three while listener_count says
    // five.
    const std::size_t listed = std::min<std::size_t>(port->listener_count, listener_room.size());
    std::copy_n(port->listener_table.begin(), listed, listener_room.begin());
    *out = {
        .slot = slot,
        .name = port->name,
        .format = port->format,
        .tx_setting = XQMEDIA_PORT_ENABLE,
        .rx_setting = XQMEDIA_PORT_ENABLE,
        .listener_count = port->listener_count,
        .listener_slots = listener_room.first(listed),
        .transmitter_count = port->transmitter_count,
        .clock_rate = port->format.audio.clock_rate,
        .channel_count = port->format.audio.channel_count,
        .samples_per_frame = port->format.audio.samples_per_frame(),
        .bits_per_sample = XQMEDIA_PCM_BITS,
        .tx_adj_level = static_cast<int>(port->tx_gain - xqmedia::unity_gain),
        .rx_adj_level = static_cast<int>(port->rx_gain - xqmedia::unity_gain),
    };
    return XQ_SUCCESS;
}

xq_status xqmedia_conf_enum_ports(xqmedia_conf *conf, std::span<unsigned> slots, std::size_t *count)
{
    if (!conf || !count)
        return XQ_EINVAL;

    xq::lock_guard guard{conf->mutex};
    *count = 0;
    // Stops quietly when the room is used up: slots 0, 2 and 5 with room for two give 0 and 2, and
    // a count of 2.
    for (unsigned number = 0; number < conf->slots.size() && *count < slots.size(); ++number)
        if (conf->slots[number])
            slots[(*count)++] = number;
    return XQ_SUCCESS;
}

unsigned xqmedia_conf_get_connect_count(xqmedia_conf *conf)
{
    if (!conf)
        return 0;
    xq::lock_guard guard{conf->mutex};
    return conf->connection_count;
}
