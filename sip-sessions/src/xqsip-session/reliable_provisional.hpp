// "mod-100rel": reliable provisional responses (RFC 3262).
//
// An application only initialises the module. The rest is called by the INVITE session, with its dialog locked.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// Registers the module unless it is, and announces PRACK and "100rel".
[[nodiscard]] xq_status xqsip_100rel_init_module(xqsip_endpoint *endpoint);

/// XQ_EINVALIDOP when the module is not registered.
xq_status xqsip_100rel_attach(xqsip_inv_session *inv);
/// Stops retransmitting and drops the responses that wait.
xq_status xqsip_100rel_end_session(xqsip_inv_session *inv);

// The caller's side.

/// Whether it is a response from 101 to 199 that requires "100rel".
bool xqsip_100rel_is_reliable(const xqsip_rx_data *rdata);
/// XQ_EIGNORED for a response that is repeated or out of order.
[[nodiscard]] xq_status xqsip_100rel_create_prack(xqsip_inv_session *inv, const xqsip_rx_data *response,
                                                  xqsip_tx_data **out);
/// Consumes the caller's reference whatever the outcome.
xq_status xqsip_100rel_send_prack(xqsip_inv_session *inv, xqsip_tx_data *prack);

// The callee's side.

/// Sends a copy of a response to the INVITE, and consumes the caller's reference whatever the outcome. A provisional
/// one waits for those before it and is repeated until its PRACK comes; after 32.5 s without, the session ends with
/// 500. A 2xx waits while a response with a body is unacknowledged.
xq_status xqsip_100rel_tx_response(xqsip_inv_session *inv, xqsip_tx_data *response);
/// Answers the PRACK. Success means that it acknowledged the pending response.
xq_status xqsip_100rel_on_rx_prack(xqsip_inv_session *inv, xqsip_rx_data *prack);
