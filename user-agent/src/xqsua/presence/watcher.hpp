// Watchers: those who have subscribed to an account's presence (RFC 3856).
#pragma once

#include <xqsip-simple/subscription.hpp>
#include <xqsua/core/ids.hpp>
#include <xqsua/core/msg_data.hpp>

struct xqsua_acc;

/// One watcher's subscription, from on_incoming_subscribe until on_srv_subscribe_state reports its end.
struct xqsua_srv_pres;

/// Sends a NOTIFY with the account's presence, for an application that decides on watchers itself. `state_text` counts
/// for XQSIP_EVSUB_STATE_UNKNOWN and `reason` for TERMINATED. It does nothing for a watcher that has gone. XQ_EINVAL
/// for an invalid account or no watcher; `msg_data` may be null.
xq_status xqsua_pres_notify(xqsua_acc_id account, xqsua_srv_pres *watcher, xqsip_evsub_state state, xq_str state_text,
                            xq_str reason, bool with_body, const xqsua_msg_data *msg_data);

namespace xqsua {

/// Registers "mod-xqsua-pres", which takes every SUBSCRIBE outside a dialog.
[[nodiscard]] xq_status init_watchers();

// The rest needs the library's lock.

/// Notifies the active watchers that have been shown another status than the account's, or with `force` all of them.
void update_watchers(const xqsua_acc &account, bool force);

/// Ends all the account's subscriptions, with or without a last NOTIFY.
void dismiss_watchers(const xqsua_acc &account, bool tell_them);

/// At level 3.
void dump_watchers(bool detail);

} // namespace xqsua
