// Where the peer's descriptions come from: the host that carried each one, where the peer was the adjacent hop. Its
// media transports take it for one of the peer's own hosts.
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

/// For a message whose description the negotiator has just taken, offer or answer: it comes into force with the
/// negotiation. A provisional response's is kept for its fork, and with it `answer`, if that is what it carried.
void note_carrier(xqsip_inv_session &inv, xqsip_transaction &tsx, const xqsip_rx_data &message,
                  const xqmedia_sdp_session *answer = nullptr);

/// The fork that sends this 2xx to our INVITE without a description, when that fork answered in a provisional response
/// and another fork's early answer has been followed since; else null.
const early_fork *superseded_fork(xqsip_transaction &tsx, const xqsip_rx_data &response);

/// At a successful negotiation.
void put_carrier_in_force(xqsip_inv_session &inv);

/// For a response to `tsx` that negotiation passes over. The 2xx to our INVITE whose offer a provisional response
/// answered still tells where the answering fork is: the owner hands its description, if any, to the media.
void note_answer_after_early_media(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &response);

} // namespace xqsip::inv
