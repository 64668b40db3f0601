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

/// The host that carried the peer's description in force, where signalling names one: the peer's own host when it was
/// the adjacent hop, else null. A request with one Via gives its source (that of its connection over TCP); through
/// proxies, the received or else the literal sent-by of its bottom Via (RFC 3261 18.2.1). A response gives its source
/// only where neither an outbound proxy nor a route set stood between. A message without a description changes
/// nothing. At the 2xx of a forked call it is the answering fork's, taken from its provisional response when the 2xx
/// carries no description. A host, not an address: its port is 0. Valid until the dialog lock is released.
const xq_sockaddr *xqsip_inv_get_peer_carrier(const xqsip_inv_session *inv);
