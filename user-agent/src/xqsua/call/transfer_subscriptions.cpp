/*
 * Keeps one list of transfer subscriptions, guarded by the library's lock except at the end.
 */
#include <xqsua/call/transfer_subscriptions.hpp>

#include <xqsua/core/lock.hpp>

#include <vector>

namespace {

/// Under the library's lock.
std::vector<xqsip_evsub *> subscriptions;

} // namespace

void xqsua::enlist_transfer(xqsip_evsub *sub)
{
    const library_guard guard;
    subscriptions.push_back(sub);
}

void xqsua::delist_transfer(xqsip_evsub *sub)
{
    const library_guard guard;
    std::erase(subscriptions, sub);
}

void xqsua::terminate_remaining_transfers()
{
    // The list is emptied before the loop, because terminating a subscription calls its state
    // handler, which erases from that same list.
    for (xqsip_evsub *sub : std::exchange(subscriptions, {}))
        xqsip_evsub_terminate(sub, false);
}
