// "mod-presence": the event package "presence" (RFC 3856). A watcher turns each NOTIFY into a status, and a presentity
// puts its status into each NOTIFY. Locks and lifetime are those of any subscription (subscription.hpp).
//
// Without `on_rx_refresh` and `on_server_timeout`, a presentity sends the NOTIFY that is due by itself. The operations
// on a status give XQSIP_SIMPLE_ENO_PRESENCE for a subscription of another package, and for one that has ended.
#pragma once

#include <xqsip-simple/presence_document.hpp>
#include <xqsip-simple/subscription.hpp>

/// `evsub` is xqsip_evsub_instance(). XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_pres_init_module(xqsip_endpoint *endpoint, const xqsip_module *evsub);

/// A watcher. A NOTIFY whose body it cannot read is answered with 488 and does not reach `on_rx_notify`.
[[nodiscard]] xq_status xqsip_pres_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, unsigned options,
                                              xqsip_evsub **out);

/// A presentity. XQSIP_SIMPLE_ENOT_SUBSCRIBE for another method, and the status of the answer that is due for a request
/// without an event (400), for another event (489) or that accepts neither PIDF nor XPIDF (406).
[[nodiscard]] xq_status xqsip_pres_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                              xqsip_evsub **out);

// As those of subscription.hpp.
[[nodiscard]] xq_status xqsip_pres_initiate(xqsip_evsub *sub, std::int32_t expires, xqsip_tx_data **out);
[[nodiscard]] xq_status xqsip_pres_accept(xqsip_evsub *sub, xqsip_rx_data *request, int code,
                                          const xqsip_hdr_list *headers = nullptr);
[[nodiscard]] xq_status xqsip_pres_send_request(xqsip_evsub *sub, xqsip_tx_data *request);
xq_status xqsip_pres_terminate(xqsip_evsub *sub, bool notify);

/// Copies what NOTIFYs are to carry. A tuple keeps the id that it got first, given or made up.
xq_status xqsip_pres_set_status(xqsip_evsub *sub, const xqsip_pres_status &status);

/// The status that was set or last received; inside `on_rx_notify`, that of the NOTIFY. Its texts last only while the
/// dialog stays locked and the status is not set anew.
xq_status xqsip_pres_get_status(xqsip_evsub *sub, xqsip_pres_status *status);

/// A NOTIFY with the status as its body. XQSIP_SIMPLE_ENO_PRESENCE_INFO while none is set, unless for TERMINATED.
[[nodiscard]] xq_status xqsip_pres_notify(xqsip_evsub *sub, xqsip_evsub_state state, xq_str state_text, xq_str reason,
                                          xqsip_tx_data **out);
/// The same for the current state; it has no body while no status is set.
[[nodiscard]] xq_status xqsip_pres_current_notify(xqsip_evsub *sub, xqsip_tx_data **out);
