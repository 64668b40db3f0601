// "mod-mwi": the event package "message-summary" (RFC 3842). A subscriber reads the summaries in its `on_rx_notify`.
// Requests are built and sent as for any subscription (subscription.hpp), whose locks and lifetime hold here too.
#pragma once

#include <xqsip-simple/subscription.hpp>

/// `evsub` is xqsip_evsub_instance(). XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_mwi_init_module(xqsip_endpoint *endpoint, const xqsip_module *evsub);

[[nodiscard]] xq_status xqsip_mwi_create_uac(xqsip_dialog *dlg, const xqsip_evsub_user &user, unsigned options,
                                             xqsip_evsub **out);

/// A notifier whose NOTIFYs carry a copy of the summary. Without `on_rx_refresh` it answers a refresh with one.
[[nodiscard]] xq_status xqsip_mwi_create_uas(xqsip_dialog *dlg, const xqsip_evsub_user &user, xqsip_rx_data *request,
                                             xq_str summary, xqsip_evsub **out);

/// A NOTIFY of the current state with the summary; XQ_EINVALIDOP for a subscription that has none.
[[nodiscard]] xq_status xqsip_mwi_current_notify(xqsip_evsub *sub, xqsip_tx_data **out);
