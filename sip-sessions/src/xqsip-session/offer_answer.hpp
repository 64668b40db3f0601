// How the owner of an INVITE session gives it local descriptions. Both functions copy them.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// The answer while a remote offer is pending, and otherwise the next offer. XQMEDIA_SDPNEG_EINSTATE when the exchange
/// under way has its local description already.
[[nodiscard]] xq_status xqsip_inv_set_local_sdp(xqsip_inv_session *inv, const xqmedia_sdp_session *local);

/// What this side can do, from which the answer to the pending remote offer is negotiated.
[[nodiscard]] xq_status xqsip_inv_set_sdp_answer(xqsip_inv_session *inv, const xqmedia_sdp_session *local);

/// Whether the offer of our INVITE `tsx` was answered in a provisional response and its final response brought no other
/// answer, so that any description in that 2xx is ignored by negotiation. Its owner may still want to know of it: the
/// peer's media often move at the answer.
[[nodiscard]] bool xqsip_inv_was_answered_early(xqsip_transaction *tsx);
