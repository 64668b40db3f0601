// What the lifecycle needs of the calls. Each function is called under no lock of the library's, and those of its
// destruction also when init has failed or never run.
#pragma once

#include <xqsip/dialog/dialog.hpp>
#include <xqsua/core/ids.hpp>

/// Resets the slots, starts the INVITE usage and adds its capabilities. The library has its configuration by then.
[[nodiscard]] xq_status xqsua_call_subsys_init();

namespace xqsua {

/// Makes a call of an INVITE, or refuses it; false for one that has a dialog or a transaction.
bool on_incoming_invite(xqsip_rx_data *invite);

/// The UA layer's on_dlg_forked: sends BYE to a second fork that answers.
xqsip_dialog *on_forked_dialog(xqsip_dialog *first, xqsip_rx_data *response);

/// Returns how many there were.
unsigned hang_up_account_calls(xqsua_acc_id account);

/// Logs the address of each media transport at level 3.
void dump_call_media_transports();

/// Stops every call's streams and closes its media transports.
void release_call_media();

/// Ends every call that is left with 503, sending nothing, so that no callback finds the media gone.
void terminate_remaining_calls();

} // namespace xqsua
