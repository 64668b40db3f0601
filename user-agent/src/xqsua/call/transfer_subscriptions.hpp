// The subscriptions of all transfers, of either side. They may outlast their calls, so they are listed on their own for
// the library's end.
#pragma once

#include <xqsip-simple/subscription.hpp>

namespace xqsua {

// From its creation until it is reported as terminated. Its dialog is held.
void enlist_transfer(xqsip_evsub *sub);
void delist_transfer(xqsip_evsub *sub);

/// Sends nothing. No other thread runs any more.
void terminate_remaining_transfers();

} // namespace xqsua
