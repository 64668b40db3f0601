// Putting a negotiated pair of descriptions into force.
#pragma once

#include <xqsua/call/record/record.hpp>

/// Starts, keeps or stops the transport and the stream of every line, and makes the provisional lines the active ones.
/// Each transport is told where the peer's description came from (xqsip_inv_get_peer_carrier) just before it starts.
/// A line that fails is logged and the others go on; XQMEDIA_SDPNEG_ENOMEDIA when none is left. Our answer is cut down
/// to the audio count of the call's setting.
///
/// For the session's on_media_update, with the call held.
[[nodiscard]] xq_status xqsua_media_channel_update(xqsua_call &call, const xqmedia_sdp_session *local,
                                                   const xqmedia_sdp_session *remote);

/// For the 2xx to our INVITE whose offer a provisional response had answered: `answer` is that 2xx's description,
/// which negotiation ignores, or null. The transport of each running line is told, since the peer's media often move
/// at the answer, and told first the host that carried the answering fork's description (xqsip_inv_get_peer_carrier);
/// the streams and the negotiated descriptions stay as they are. With the call held.
void xqsua_media_channel_peer_answered(xqsua_call &call, const xqmedia_sdp_session *answer);
