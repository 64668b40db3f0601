// "mod-refer": call transfer (RFC 3515). A REFER subscribes the transferor to the event "refer", whose NOTIFYs each
// carry a status line of the call that the transferee has placed.
//
// Requests are sent with xqsip_evsub_send_request, and a REFER is answered with xqsip_evsub_accept. Locks and lifetime
// are those of any subscription (<xqsip-simple/subscription.hpp>). The operations give XQSIP_ENOREFERSESSION for a
// subscription of another package.
#pragma once

#include <xqsip-simple/subscription.hpp>

/// Needs xqsip_evsub_init_module. XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_xfer_init_module(xqsip_endpoint *endpoint);

const xqsip_method &xqsip_get_refer_method();

/// The transferor's side.
[[nodiscard]] xq_status xqsip_xfer_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_evsub **out);

/// The transferee's side, from a REFER (else XQSIP_ENOTREFER) that has its transaction. Without `on_rx_refresh` and
/// `on_server_timeout`, it sends the NOTIFY that is due by itself, with the last status.
[[nodiscard]] xq_status xqsip_xfer_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                              xqsip_evsub **out);

/// Builds the REFER. An empty target means the last one given; XQ_EINVAL when there has been none.
[[nodiscard]] xq_status xqsip_xfer_initiate(xqsip_evsub *sub, xq_str refer_to, xqsip_tx_data **out);

/// Builds a NOTIFY that reports a status. An empty reason means the code's own. XQ_EBUG for a status line of more than
/// 127 characters.
[[nodiscard]] xq_status xqsip_xfer_notify(xqsip_evsub *sub, xqsip_evsub_state state, int code, xq_str reason,
                                          xqsip_tx_data **out);
/// The same with the current state and the last status, which at first is 100.
[[nodiscard]] xq_status xqsip_xfer_current_notify(xqsip_evsub *sub, xqsip_tx_data **out);
