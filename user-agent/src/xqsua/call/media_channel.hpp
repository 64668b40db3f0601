// A call's media lines as a whole: which of them the next SDP has, their transports, and their end. The call is held.
//
//     xqsua_media_channel_init -> xqsua_media_channel_create_sdp -> (negotiation) -> xqsua_media_channel_update
//
// When anything fails on that way, xqsua_media_prov_clean_up goes back. An SDP that changes no line needs no init.
#pragma once

#include <xqsua/call/record/record.hpp>

/// Chooses the provisional lines, for an answer to `offer` or else by the call's setting, and readies their transports.
/// A failure leaves the lines as the last negotiation did.
///
/// ICE takes time. With `on_ready` this then gives XQ_EPENDING, and the result goes there unless the media is released
/// first. Without it, this waits and handles the library's events meanwhile.
xqsua::media_result xqsua_media_channel_init(xqsua_call &call, const xqmedia_sdp_session *offer,
                                             xqsua::media_ready_callback on_ready = nullptr);

/// Makes the provisional lines the same as the active ones again, closing the transports that only they have.
void xqsua_media_prov_clean_up(xqsua_call &call);

/// Stops every stream and closes every transport, those that are still being made too.
void xqsua_media_channel_deinit(xqsua_call &call);

/// Whether an exchange is under way that adds lines, or that waits for a transport.
bool xqsua_call_media_is_changing(const xqsua_call &call);

namespace xqsua {

/// XQ_EBUSY unless the library is running, XQSIP_ESESSIONTERMINATED for a call that has ended.
[[nodiscard]] xq_status check_media_allowed(const xqsua_call &call);

/// The peer's offer that waits for our answer, or null.
const xqmedia_sdp_session *pending_remote_offer(const xqsua_call &call);

/// Leaves only the first provisional lines.
void cut_provisional_lines(xqsua_call &call, std::size_t count);

/// A line's `tp_status` is no longer pending.
void on_transport_ready(xqsua_call &call);

} // namespace xqsua
