// "mod-xqsua-options": tells whoever asks what this user agent can do (RFC 3261 11.2), outside a dialog, and lends the
// same answer to the dialogs, where RFC 3261 11 allows OPTIONS too.
#pragma once

#include <xq/status.hpp>
#include <xqsip/message/header.hpp>

struct xq_pool;
struct xqsip_dialog;
struct xqsip_rx_data;

namespace xqsua {

/// Registers the module and allows OPTIONS.
[[nodiscard]] xq_status init_options_responder();

/// Answers 200 with the capabilities, through the dialog, which the caller holds. The request has its transaction.
void answer_options_in_dialog(xqsip_dialog *dlg, xqsip_rx_data *request);

} // namespace xqsua
