#include <xqsua/media/bridge.hpp>

#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/media/audio_internal.hpp>

#include <algorithm>
#include <cmath>

using namespace xqsua;

namespace {

/// A negative id becomes a slot that the bridge refuses as out of range.
unsigned to_slot(xqsua_conf_port_id id)
{
    return static_cast<unsigned>(id);
}

int to_adjustment(float gain)
{
    // Far beyond what saturates every sample, and well within an int.
    constexpr float limit = 1e6F;
    return static_cast<int>((std::clamp(std::isnan(gain) ? -limit : gain, -limit, limit) - 1) *
                            XQMEDIA_CONF_LEVEL_UNIT);
}

float to_gain(int adjustment)
{
    return static_cast<float>(adjustment) / XQMEDIA_CONF_LEVEL_UNIT + 1;
}

} // namespace

xq_status xqsua_conf_add_port(xq_pool *pool, xqmedia_port *port, xqsua_conf_port_id *slot)
{
    unsigned added = 0;
    const xq_status status = xqmedia_conf_add_port(bridge(), pool, port, {}, &added);
    if (slot)
        *slot = status == XQ_SUCCESS ? static_cast<xqsua_conf_port_id>(added) : XQSUA_INVALID_ID;
    return status;
}

xq_status xqsua_conf_remove_port(xqsua_conf_port_id slot)
{
    const xq_status status = xqmedia_conf_remove_port(bridge(), to_slot(slot));
    xqsua_snd_check_idle();
    return status;
}

xq_status xqsua_conf_connect(xqsua_conf_port_id source, xqsua_conf_port_id sink)
{
    XQ_LOG(4, audio_sender, "%s connect: %d --> %d", "Conf", source, sink);
    const xq::log_indent indent;

    // Held until the connection is there, so that no idle check falls in between.
    const library_guard guard;
    XQ_TRY(ensure_sound_device());
    const xq_status status = xqmedia_conf_connect_port(bridge(), to_slot(source), to_slot(sink));
    if (status != XQ_SUCCESS)
        xqsua_snd_check_idle();
    return status;
}

xq_status xqsua_conf_disconnect(xqsua_conf_port_id source, xqsua_conf_port_id sink)
{
    XQ_LOG(4, audio_sender, "%s disconnect: %d -x- %d", "Conf", source, sink);
    const xq::log_indent indent;
    const xq_status status = xqmedia_conf_disconnect_port(bridge(), to_slot(source), to_slot(sink));
    xqsua_snd_check_idle();
    return status;
}

xq_status xqsua_conf_adjust_rx_level(xqsua_conf_port_id slot, float level)
{
    return xqmedia_conf_adjust_rx_level(bridge(), to_slot(slot), to_adjustment(level));
}

xq_status xqsua_conf_adjust_tx_level(xqsua_conf_port_id slot, float level)
{
    return xqmedia_conf_adjust_tx_level(bridge(), to_slot(slot), to_adjustment(level));
}

xq_status xqsua_conf_get_port_info(xqsua_conf_port_id slot, xqsua_conf_port_info *info)
{
    if (!info)
        return XQ_EINVAL;

    // The library removes its ports under this lock, so the name stays while it is copied.
    const library_guard guard;
    std::array<unsigned, XQSUA_MAX_CONF_PORTS> listeners;
    xqmedia_conf_port_info port;
    XQ_TRY(xqmedia_conf_get_port_info(bridge(), to_slot(slot), &port, listeners));

    *info = {
        .slot = slot,
        .format = port.format,
        .clock_rate = port.clock_rate,
        .channel_count = port.channel_count,
        .samples_per_frame = port.samples_per_frame,
        .bits_per_sample = port.bits_per_sample,
        .tx_level = to_gain(port.tx_adj_level),
        .rx_level = to_gain(port.rx_adj_level),
    };
    info->name = port.name;
    for (const unsigned listener : port.listener_slots)
        info->listeners.push_back(static_cast<xqsua_conf_port_id>(listener));
    return XQ_SUCCESS;
}

xq_status xqsua_enum_conf_ports(std::span<xqsua_conf_port_id> slots, std::size_t *count)
{
    // An int may be reached as its unsigned counterpart.
    return xqmedia_conf_enum_ports(bridge(), {reinterpret_cast<unsigned *>(slots.data()), slots.size()}, count);
}
