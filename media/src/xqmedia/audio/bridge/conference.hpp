// The conference bridge: a table of slots, each around a media port, any of which may transmit to any others. On every
// tick it takes a frame from each slot that has listeners, mixes what each slot should hear, and hands that over,
// converting rates, frame times and channels on the way. A tick allocates nothing.
//
// Slot 0 is the sound device. It is reached through the bridge's master port, whose put_frame takes the microphone's
// frame and whose get_frame is the tick.
//
// Any thread may call. The bridge's mutex is held throughout a tick, calls into the ports included, so once
// xqmedia_conf_remove_port has returned the port is free to go. A port may call the bridge from inside a tick, even to
// remove itself, as long as its pool outlasts that tick.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;
struct xqmedia_conf;

enum xqmedia_conf_option : unsigned {
    /// Slot 0's sound device only plays.
    XQMEDIA_CONF_NO_MIC = 1,
    /// The bridge opens no sound device: someone else drives its master port.
    XQMEDIA_CONF_NO_DEVICE = 2,
    XQMEDIA_CONF_SMALL_FILTER = 4,
    XQMEDIA_CONF_USE_LINEAR = 8,
};

enum xqmedia_port_op : std::uint32_t {
    XQMEDIA_PORT_DISABLE = 1,
    XQMEDIA_PORT_ENABLE = 3,
};

/// Levels are in these parts of the original amplitude: -128 silences, 0 changes nothing and 128 doubles.
inline constexpr int XQMEDIA_CONF_LEVEL_UNIT = 128;

/// "Receive" is what the bridge takes from the port, "transmit" what it gives to it.
struct xqmedia_conf_port_info {
    unsigned slot = 0;
    /// Lies in the pool that the port was added with.
    xq_str name;
    xqmedia_format format;
    xqmedia_port_op tx_setting = XQMEDIA_PORT_DISABLE;
    xqmedia_port_op rx_setting = XQMEDIA_PORT_DISABLE;
    unsigned listener_count = 0;
    /// As many of the listeners as the caller gave room for.
    std::span<const unsigned> listener_slots;
    unsigned transmitter_count = 0;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned samples_per_frame = 0;
    unsigned bits_per_sample = 0;
    int tx_adj_level = 0;
    int rx_adj_level = 0;
};

/// Only for 16 bits, and for frames that give each channel the same number of samples (xqmedia::samples_per_frame).
[[nodiscard]] xq_status xqmedia_conf_create(xq_pool *pool, unsigned max_slots, unsigned clock_rate,
                                            unsigned channel_count, unsigned samples_per_frame,
                                            unsigned bits_per_sample, unsigned options, xqmedia_conf **out);

/// Nobody else may be driving the master port. Ports that are still in the bridge are not destroyed, but the pools that
/// they were added with must still exist. Destroying the master port does the same.
xq_status xqmedia_conf_destroy(xqmedia_conf *conf);

/// Null unless the bridge was made with XQMEDIA_CONF_NO_DEVICE.
xqmedia_port *xqmedia_conf_get_master_port(xqmedia_conf *conf);

/// Copies at most 80 characters.
xq_status xqmedia_conf_set_port0_name(xqmedia_conf *conf, xq_str name);

/// Gives the port the lowest free slot, whose buffers and name come from `pool`: remove the port before that goes. An
/// empty name means the port's own, and `slot` may be null. XQ_ETOOMANY when the bridge is full; XQMEDIA_ENCCHANNEL
/// when the channel counts differ and neither is 1.
[[nodiscard]] xq_status xqmedia_conf_add_port(xqmedia_conf *conf, xq_pool *pool, xqmedia_port *port, xq_str name,
                                              unsigned *slot);

// Each of these gives XQ_EINVAL for a slot that is out of range or free.

/// Takes the slot's connections with it, and leaves the port to its owner. Slot 0 cannot be removed.
xq_status xqmedia_conf_remove_port(xqmedia_conf *conf, unsigned slot);

/// One way only. Connecting twice, like disconnecting what is not connected, succeeds and changes nothing.
xq_status xqmedia_conf_connect_port(xqmedia_conf *conf, unsigned source, unsigned sink);
xq_status xqmedia_conf_disconnect_port(xqmedia_conf *conf, unsigned source, unsigned sink);

/// XQ_EINVAL for a level below -XQMEDIA_CONF_LEVEL_UNIT.
xq_status xqmedia_conf_adjust_rx_level(xqmedia_conf *conf, unsigned slot, int level);
xq_status xqmedia_conf_adjust_tx_level(xqmedia_conf *conf, unsigned slot, int level);

/// The listeners are copied into `listener_room`, since the bridge's own table may change at any moment.
[[nodiscard]] xq_status xqmedia_conf_get_port_info(xqmedia_conf *conf, unsigned slot, xqmedia_conf_port_info *out,
                                                   std::span<unsigned> listener_room = {});

/// The occupied slots in ascending order, as many as there is room for.
xq_status xqmedia_conf_enum_ports(xqmedia_conf *conf, std::span<unsigned> slots, std::size_t *count);

/// The number of connections between all slots.
unsigned xqmedia_conf_get_connect_count(xqmedia_conf *conf);
