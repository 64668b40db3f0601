// The conference bridge, volume and codecs.
#pragma once

#include <app/actions/front.hpp>
#include <xqsua/xqsua.hpp>

namespace app {

/// The first `limit` of them.
void show_conf_ports(const front &user, std::size_t limit);
xq_status connect_ports(const front &user, xqsua_conf_port_id source, xqsua_conf_port_id sink);
xq_status disconnect_ports(const front &user, xqsua_conf_port_id source, xqsua_conf_port_id sink);

struct volume_control {
    /// For "Adjust %s level".
    const char *name;
    float xqsua_conf_port_info::*level;
    xq_status (*adjust)(xqsua_conf_port_id slot, float level);
};

inline constexpr volume_control microphone{"mic", &xqsua_conf_port_info::rx_level, xqsua_conf_adjust_rx_level};
inline constexpr volume_control speaker{"speaker", &xqsua_conf_port_info::tx_level, xqsua_conf_adjust_tx_level};

/// A gain: 1 leaves the sound as it is.
float volume(const volume_control &control);
/// A decimal number that is not negative: a negative gain has no meaning, and a slip of the finger read as 0 would
/// silence the sound.
bool is_valid_level(xq_str level);
/// False, changing nothing, for a level that is not valid.
bool set_volume(const volume_control &control, xq_str level);

/// Between the loudspeaker and the default, where the sound device has such a choice.
xq_status toggle_output_route(const front &user);

/// The priority is cut to the range from 0 to 255; "*" is every codec.
xq_status set_codec_priority(const front &user, xq_str codec_id, int priority);

} // namespace app
