// Message waiting (RFC 3842): an account's subscription to its own message summary, and summaries that come unasked.
#pragma once

#include <xq/status.hpp>

struct xqsua_acc;

namespace xqsua {

/// Registers "mod-unsolicited-mwi". Under no lock.
[[nodiscard]] xq_status accept_unsolicited_mwi();

// The rest needs the library's lock.

/// Subscribes or unsubscribes: an account has a subscription when it wants one and has a registration. With `refresh`
/// one that stays is renewed, for the account's present expiry.
xq_status update_mwi(xqsua_acc &account, bool refresh);

/// Ends the account's subscription, if any, with or without telling the server. Nothing more is reported of it.
void end_mwi(const xqsua_acc &account, bool unsubscribe);

} // namespace xqsua
