// "mod-ua": the table of dialogs, which hands each message to its dialog and answers 481 where there is none. There is
// one in a process. Its mutex is never held while a dialog's lock is awaited.
#pragma once

#include <xqsip/dialog/dialog.hpp>

struct xqsip_ua_init_param {
    /// A 101 to 299 response to an INVITE has a To tag that no dialog knows. It is called with the first dialog locked,
    /// and returns that one, one made with xqsip_dlg_fork, or null to drop the response. Without it, the first dialog
    /// takes the response.
    xqsip_dialog *(*on_dlg_forked)(xqsip_dialog *first, xqsip_rx_data *response) = nullptr;
};

/// Needs the transaction layer. XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_ua_init_module(xqsip_endpoint *endpoint, const xqsip_ua_init_param &param = {});

xqsip_module *xqsip_ua_instance();
xqsip_endpoint *xqsip_ua_get_endpt(const xqsip_module *ua);

/// Empty when there is none. It waits for the dialog's lock, so the caller must hold no lock that callbacks take.
xqsip::locked_dialog xqsip_ua_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag);
/// The same without waiting: XQ_EBUSY while another thread holds the dialog, XQ_ENOTFOUND when there is none.
[[nodiscard]] xq_status xqsip_ua_try_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag,
                                                 xqsip::locked_dialog *out);

/// The dialog that is handling or has been made for the message, or null.
xqsip_dialog *xqsip_rdata_get_dlg(const xqsip_rx_data *rdata);
/// Null for a transaction outside any dialog, and once its usages have been told of Terminated.
xqsip_dialog *xqsip_tsx_get_dlg(const xqsip_transaction *tsx);

unsigned xqsip_ua_get_dlg_set_count();
/// At level 3.
void xqsip_ua_dump(bool detail);
