// Whether an incoming INVITE can be accepted, before a session is made for it. Nothing here sends.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// Checks the Contact, the sips rules, the body and the extensions that either side requires. Given a local description
/// it also tries that against the offer: `offer`, or else the INVITE's. Both may be null, and so may one of `dlg` and
/// `endpoint`.
///
/// `*options`, of xqsip_inv_option, tells what this side supports and requires, and on success gains what the peer
/// requires. A refusal gives the status of its code and, unless `response` is null, the response to send, made in the
/// dialog when there is one. `*response` is null after any other failure.
[[nodiscard]] xq_status xqsip_inv_verify_request(xqsip_rx_data *invite, unsigned *options,
                                                 const xqmedia_sdp_session *offer, const xqmedia_sdp_session *local,
                                                 xqsip_dialog *dlg, xqsip_endpoint *endpoint, xqsip_tx_data **response);

/// The same with a pool to work in. Without an INVITE only the two descriptions are checked, and there is no response.
[[nodiscard]] xq_status xqsip_inv_verify_request_with_sdp(xqsip_rx_data *invite, xq_pool *pool, unsigned *options,
                                                          const xqmedia_sdp_session *offer,
                                                          const xqmedia_sdp_session *local, xqsip_dialog *dlg,
                                                          xqsip_endpoint *endpoint, xqsip_tx_data **response);
