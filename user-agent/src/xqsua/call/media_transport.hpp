// The life of a media line's transport. The call is held, and failures are logged.
//
//     NULL -> CREATING -> IDLE -> INIT -> RUNNING
//
// It is CREATING from xqsua_call_media_init until complete_transport. A line that the next SDP leaves out is DISABLED,
// and keeps its transport until that SDP has been negotiated.
#pragma once

#include <xqmedia/transport/transport_info.hpp>
#include <xqsua/call/record/record.hpp>

/// Tells the application of a change.
void xqsua_set_media_tp_state(xqsua_call_media &line, xqsua_med_tp_st state);

/// Gives a line without a transport a UDP or an ICE one, as its account says.
[[nodiscard]] xq_status xqsua_call_media_init(xqsua_call_media &line);

namespace xqsua {

/// Once `tp_status` is no longer pending: wraps the transport, and readies it for its first SDP. `offer` is the peer's,
/// or null.
media_result complete_transport(xqsua_call_media &line, xq_pool *pool, const xqmedia_sdp_session *offer);

/// Makes it forget its exchanges so far, as for a first offer of ours.
xq_status restart_transport(xqsua_call_media &line, xq_pool *pool);

/// Stops the line's stream first. It does nothing for a line without a transport.
void close_transport(xqsua_call_media &line);

/// Empty for a line without a transport, or with one that is being made.
xqmedia_transport_info transport_info(const xqsua_call_media &line);

/// Logs "OPERATION() failed for call_id N media M" unless the status is success, and returns it.
xq_status logged_for_line(const xqsua_call_media &line, const char *operation, xq_status status);

} // namespace xqsua
