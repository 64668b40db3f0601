// A call's part in the offer/answer exchanges that its session runs. Each function runs with the dialog held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

// The session's callbacks.
void on_rx_offer(xqsip_inv_session *inv, const xqmedia_sdp_session *offer);
void on_create_offer(xqsip_inv_session *inv, xqmedia_sdp_session **offer);
void on_media_update(xqsip_inv_session *inv, xq_status status);

/// Reads the description's "X-nat", unless the library is not to use that attribute.
void note_remote_nat_type(xqsua_call &call, const xqmedia_sdp_session &remote);

} // namespace xqsua
