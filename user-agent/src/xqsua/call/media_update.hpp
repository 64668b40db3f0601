// Putting a negotiated pair of descriptions into force.
#pragma once

#include <xqsua/call/record/record.hpp>

/// Starts, keeps or stops the transport and the stream of every line, and makes the provisional lines the active ones.
/// A line that fails is logged and the others go on; XQMEDIA_SDPNEG_ENOMEDIA when none is left. Our answer is cut down
/// to the audio count of the call's setting.
///
/// For the session's on_media_update, with the call held.
[[nodiscard]] xq_status xqsua_media_channel_update(xqsua_call &call, const xqmedia_sdp_session *local,
                                                   const xqmedia_sdp_session *remote);
