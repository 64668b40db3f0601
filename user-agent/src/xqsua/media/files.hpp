// WAV players and recorders. Each has a slot in the bridge, and lasts until the library is destroyed.
#pragma once

#include <xqmedia/audio/port.hpp>
#include <xqsua/core/ids.hpp>

/// The options are the WAV player's. XQ_ETOOMANY with XQSUA_MAX_PLAYERS players. `id` may be null.
[[nodiscard]] xq_status xqsua_player_create(xq_str filename, unsigned options, xqsua_player_id *id);
/// XQSUA_INVALID_ID for an id that names none.
xqsua_conf_port_id xqsua_player_get_conf_port(xqsua_player_id id);
xq_status xqsua_player_get_port(xqsua_player_id id, xqmedia_port **port);
/// It takes no lock of the library's, so the player's end-of-file callback may rewind.
xq_status xqsua_player_set_pos(xqsua_player_id id, std::uint32_t samples);

/// The name must end in ".wav"; XQ_ENOTSUP otherwise. The encoding type must be 0 and the size 0 or -1, for no limit.
/// The options are the WAV writer's. `id` may be null.
[[nodiscard]] xq_status xqsua_recorder_create(xq_str filename, unsigned encoding_type, std::int64_t max_size,
                                              unsigned options, xqsua_recorder_id *id);
/// XQSUA_INVALID_ID for an id that names none.
xqsua_conf_port_id xqsua_recorder_get_conf_port(xqsua_recorder_id id);
