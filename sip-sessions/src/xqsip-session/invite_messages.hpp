// The messages of an INVITE session. Each is built, handed out with one reference for the owner to add to, and then
// given to xqsip_inv_send_msg. An empty reason means the code's own; descriptions are copied.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// An INVITE with the pending local description, if any. XQ_EINVALIDOP unless the session is NULL or CONFIRMED.
[[nodiscard]] xq_status xqsip_inv_invite(xqsip_inv_session *inv, xqsip_tx_data **out);

// For both, an empty contact keeps the present one and the offer may be null. XQSIP_EINVALIDURI for a contact that does
// not parse. The offer is withdrawn if the request fails, so a request that was built must be sent.

/// XQ_EINVALIDOP while an INVITE is in progress. While an earlier offer is pending, that one goes instead.
[[nodiscard]] xq_status xqsip_inv_reinvite(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                                           xqsip_tx_data **out);
/// RFC 3311. XQ_EINVALIDOP before the dialog is established, and for an offer while another is pending.
[[nodiscard]] xq_status xqsip_inv_update(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                                         xqsip_tx_data **out);

// In both, `local` may be null; it is the answer to the pending offer, or the offer where the INVITE had none. A 2xx,
// or an 18x other than 180 and 181, negotiates and carries the result. XQ_EBUG when no INVITE is in progress.

/// When the session timer refuses the INVITE, this fails and still hands out a response: the refusal, to be sent.
/// Any other failure leaves `*out` null.
[[nodiscard]] xq_status xqsip_inv_initial_answer(xqsip_inv_session *inv, xqsip_rx_data *invite, int code, xq_str reason,
                                                 const xqmedia_sdp_session *local, xqsip_tx_data **out);
/// Turns the previous answer into the next, so added headers stay, and below 300 so does an unreliable response's body.
/// XQ_EINVALIDOP before the initial answer and after a final one.
[[nodiscard]] xq_status xqsip_inv_answer(xqsip_inv_session *inv, int code, xq_str reason,
                                         const xqmedia_sdp_session *local, xqsip_tx_data **out);

/// Records the cause and builds whatever ends the session in its state: a CANCEL, a final response or a BYE.
///
/// `*out` is null when there is nothing to send now: a CANCEL waits for a provisional response and leaves by itself,
/// and a session that waits for a decision on a redirection ends at once. A 2xx can still cross the CANCEL; the owner
/// then ends the session once more. XQ_EINVALIDOP in state NULL, XQSIP_ESESSIONTERMINATED in DISCONNECTED.
[[nodiscard]] xq_status xqsip_inv_end_session(xqsip_inv_session *inv, int code, xq_str reason, xqsip_tx_data **out);

/// The CANCEL of our pending re-INVITE; null while that waits for a provisional response.
[[nodiscard]] xq_status xqsip_inv_cancel_reinvite(xqsip_inv_session *inv, xqsip_tx_data **out);

/// Consumes the caller's reference whatever the outcome. A callee's BYE waits for the ACK, and a BYE that cannot be
/// sent ends the session all the same. A first INVITE that fails may leave the session in NULL, for
/// xqsip_inv_terminate.
xq_status xqsip_inv_send_msg(xqsip_inv_session *inv, xqsip_tx_data *tdata);
