// The session's handlers. Each takes a TSX_STATE event, unless it names the message that it takes.
#pragma once

#include <xqsip-session/invite_internal.hpp>

namespace xqsip::inv {

// Client transactions.

void on_own_invite(xqsip_inv_session &inv, xqsip_event &event);
void on_own_reinvite(xqsip_inv_session &inv, xqsip_event &event);
/// For any other, once it has a final code.
void on_own_request_ended(xqsip_inv_session &inv, xqsip_event &event);

// Server transactions.

void on_peer_invite(xqsip_inv_session &inv, xqsip_event &event);
void on_peer_reinvite(xqsip_inv_session &inv, xqsip_event &event);
/// For a request that has just arrived.
void on_peer_request(xqsip_inv_session &inv, xqsip_event &event);

// The ACK of a 2xx.

/// Answers a 2xx to an INVITE, first or repeated, with an ACK.
void acknowledge(xqsip_inv_session &inv, xqsip_rx_data &response);
xq_status send_ack(xqsip_inv_session &inv, tdata_ref ack);
/// An ACK that came with a branch of its own. Whether it is of no interest to anyone else.
bool on_rx_ack(xqsip_inv_session &inv, xqsip_rx_data &ack);
/// The ACK of a 2xx has come, whichever way.
void on_acknowledged(xqsip_inv_session &inv, xqsip_transaction &invite, xqsip_event &event);

} // namespace xqsip::inv
