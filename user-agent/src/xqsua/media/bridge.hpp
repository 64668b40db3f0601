// The conference bridge, in which calls, files and tones meet each other and the sound device.
#pragma once

#include <xq/array.hpp>
#include <xq/fixed_string.hpp>
#include <xqmedia/audio/port.hpp>
#include <xqsua/core/ids.hpp>
#include <xqsua/core/media_config.hpp>

/// The microphone as a source, the speaker as a sink.
inline constexpr xqsua_conf_port_id XQSUA_SOUND_DEVICE_SLOT = 0;

struct xqsua_conf_port_info {
    xqsua_conf_port_id slot = XQSUA_INVALID_ID;
    xq::fixed_string<256> name;
    xqmedia_format format;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned samples_per_frame = 0;
    unsigned bits_per_sample = 0;
    // Gains.
    float tx_level = 1;
    float rx_level = 1;
    /// The slots that it transmits to, as many as fit.
    xq::fixed_vector<xqsua_conf_port_id, XQSUA_MAX_CONF_PORTS> listeners;
};

/// Port and pool must last until the slot is removed. A failure leaves XQSUA_INVALID_ID in `*slot`.
[[nodiscard]] xq_status xqsua_conf_add_port(xq_pool *pool, xqmedia_port *port, xqsua_conf_port_id *slot);
xq_status xqsua_conf_remove_port(xqsua_conf_port_id slot);

/// One way only. It opens the sound device, whose clock drives the bridge, when that is closed.
xq_status xqsua_conf_connect(xqsua_conf_port_id source, xqsua_conf_port_id sink);
xq_status xqsua_conf_disconnect(xqsua_conf_port_id source, xqsua_conf_port_id sink);

// The gain of what the bridge receives from the slot and transmits to it: 0 is silence, 1 leaves it as it is.
xq_status xqsua_conf_adjust_rx_level(xqsua_conf_port_id slot, float level);
xq_status xqsua_conf_adjust_tx_level(xqsua_conf_port_id slot, float level);

xq_status xqsua_conf_get_port_info(xqsua_conf_port_id slot, xqsua_conf_port_info *info);
/// Fills the first `*count` slots with those in use, in rising order.
xq_status xqsua_enum_conf_ports(std::span<xqsua_conf_port_id> slots, std::size_t *count);
