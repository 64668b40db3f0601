// What the lifecycle needs of presence. Each function is called under no lock.
#pragma once

#include <xqsua/account/observer.hpp>

namespace xqsua {

/// Fills in all that concerns presence.
void observe_accounts(account_observer &accounts);

[[nodiscard]] xq_status init_presence();

/// From now on publications and message-waiting subscriptions that have failed are begun again every five minutes.
[[nodiscard]] xq_status start_presence();

/// Takes every account offline, and ends publications and subscriptions; with `tell_peers` their answers are still to
/// come.
void shut_down_presence(bool tell_peers);

/// Lets go of all that is left, while the endpoint is still there.
void destroy_presence();

/// At level 3.
void dump_presence(bool detail);

} // namespace xqsua
