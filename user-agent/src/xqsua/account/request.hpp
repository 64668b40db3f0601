// Requests and dialogs in an account's name.
#pragma once

#include <xqsip/dialog/dialog.hpp>
#include <xqsua/core/ids.hpp>

struct xqsua_acc;

/// A request outside any dialog, ready to be sent, with one reference for the caller. XQ_EINVAL for an invalid account.
[[nodiscard]] xq_status xqsua_acc_create_request(xqsua_acc_id id, const xqsip_method &method, xq_str target,
                                                 xqsip_tx_data **out);

// All of these need the library's lock.
namespace xqsua {

/// Gives a new dialog, which is held, the account's Via address, transport, credentials and authentication preferences,
/// and a client dialog its route set too.
void configure_dialog(const xqsua_acc &account, xqsip_dialog *dialog);

/// A client dialog from the account to the remote URI, with its Contact and configured. An empty target means the
/// remote URI. Failures are logged under the sender, that of the dialog's creation with the title.
[[nodiscard]] xq_status create_uac_dialog(const xqsua_acc &account, xq_str remote_uri, xq_str target,
                                          const char *sender, const char *title, xqsip::locked_dialog *out);

/// Gives a request outside any dialog the account's route set, transport and Via address.
void route_request(const xqsua_acc &account, xqsip_tx_data *request);

/// The Via address alone: the one that the registrar has reported, else without STUN that of the interface towards the
/// next hop.
void set_via(const xqsua_acc &account, xqsip_tx_data *request);

} // namespace xqsua
