// What the dialog's files and the UA layer share. Each function needs the dialog locked.
#pragma once

#include <xq/log.hpp>
#include <xqsip/dialog/ua_layer.hpp>

/// A dialog and those forked from it, which have one local tag and one lock. It lies in the first one's pool.
struct xqsip_dlg_set {
    xq_hash_entry table_entry;
    xq_group_lock *lock = nullptr;
    /// Oldest first, under `lock`. Empty once the set has left the table.
    xq_list<xqsip_dialog> dialogs;
};

/// The dialog joins the set of its local tag, which holds a reference to its lock from now on.
[[nodiscard]] xq_status xqsip_ua_register_dlg(xqsip_dialog *dlg);
xq_status xqsip_ua_unregister_dlg(xqsip_dialog *dlg);

namespace xqsip::dialog {

/// RFC 3261 12.1: 101 to 299.
constexpr bool can_establish(int code)
{
    return code > XQSIP_SC_TRYING && code < XQSIP_SC_MULTIPLE_CHOICES;
}

/// Whether the method takes a new CSeq number, and is not one that repeats its INVITE's.
constexpr bool is_numbered(const xqsip_method &method)
{
    return method.id != XQSIP_ACK_METHOD && method.id != XQSIP_CANCEL_METHOD;
}

// What the UA layer hands over.
void on_rx_request(xqsip_dialog *dlg, xqsip_rx_data *request);
void on_rx_response(xqsip_dialog *dlg, xqsip_rx_data *response);
void on_tsx_state(xqsip_dialog *dlg, xqsip_transaction *tsx, xqsip_event *event);

/// Makes a new transaction one of the dialog's, until it is terminated.
void adopt(xqsip_dialog *dlg, xqsip_transaction *tsx);

/// The first Contact that has a URI, or null.
const xqsip_contact_hdr *first_contact(const xqsip_msg *msg);
/// Makes a copy of the peer's Contact the target of our requests.
void set_remote_contact(xqsip_dialog *dlg, const xqsip_contact_hdr &contact);
/// The message's Record-Route headers become the route set, in the order in which our requests pass them.
void take_route_set(xqsip_dialog *dlg, const xqsip_msg *msg);

} // namespace xqsip::dialog
