// The session's side of offer/answer: which message carries an offer, and which its answer (RFC 3261 13.2.1, RFC 6337).
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

/// Feeds the message's offer or answer, if any, to the negotiator. XQMEDIA_SDP_EINSDP for a body that is no usable SDP,
/// XQ_EINVALIDOP for an offer that the owner leaves unanswered.
xq_status process_sdp(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &rdata);
xq_status negotiate(xqsip_inv_session &inv);
/// Whether our answer is ready to be negotiated.
bool has_answer_due(const xqsip_inv_session &inv);
/// Negotiates that answer, if there is one, and puts it into an ACK or a PRACK.
void add_due_answer(xqsip_inv_session &inv, xqsip_tx_data &request);
/// The description that a response to the INVITE with that code must carry, or null. `local` may be null.
[[nodiscard]] xq_status sdp_for_response(xqsip_inv_session &inv, int code, const xqmedia_sdp_session *local,
                                         const xqmedia_sdp_session **out);
/// Makes `offer`, the first or a later one, the pending local description.
[[nodiscard]] xq_status start_offer(xqsip_inv_session &inv, const xqmedia_sdp_session &offer);
/// Takes the negotiator back to where it stood when that INVITE was first sent.
void rewind_offer(xqsip_inv_session &inv, const xqsip_msg &invite);
/// Cancels the pending offer, if the negotiator is in that one of its two offer states.
void cancel_offer(xqsip_inv_session &inv, xqmedia_sdp_neg_state whose);
/// Cancels the offer of a request of ours that has ended without bringing an answer.
void withdraw_unanswered_offer(xqsip_inv_session &inv, xqsip_transaction &tsx);

} // namespace xqsip::inv
