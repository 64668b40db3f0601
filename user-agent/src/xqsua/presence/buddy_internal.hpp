// The buddy records and their subscriptions. The library's lock guards all of it; a buddy that has a subscription is
// deleted, or sends in it, only with that dialog held as well.
#pragma once

#include <xqsua/presence/buddy.hpp>

/// Lies in its own pool.
struct xqsua_buddy {
    xq_pool *pool = nullptr;
    xq_str uri;
    const xqsip_sip_uri *address = nullptr;

    // Both null without a subscription.
    xqsip_dialog *dialog = nullptr;
    xqsip_evsub *subscription = nullptr;

    /// Kept up to date by the subscription's callbacks, so that reading it needs no dialog.
    xqsua_buddy_info info;
};

namespace xqsua {

/// Null unless the id is a buddy's.
xqsua_buddy *find_buddy(xqsua_buddy_id id);

/// The first buddy with the URI's user, host and port; XQSUA_INVALID_ID when there is none or it is no sip or sips URI.
xqsua_buddy_id find_buddy_by_uri(const xqsip_uri *uri);

/// Subscribes or unsubscribes, as the monitor flag asks. The application may have deleted the buddy afterwards.
void update_subscription(xqsua_buddy &watched);

/// Stops the buddy's timer and lets go of its subscription, if any, which is first asked to end or else ended silently.
void abandon_subscription(xqsua_buddy &watched, bool unsubscribe);

/// Copies what a NOTIFY has said.
void set_status(xqsua_buddy_info &info, const xqsip_pres_status &status);
/// Shows no status and no subscription.
void clear_status(xqsua_buddy_info &info);

// For the presence part as a whole, under no lock.

/// Unsubscribes from every buddy, unless told not to send.
void stop_watching_buddies(bool unsubscribe);
void destroy_buddies();

/// At level 3, under the library's lock.
void dump_buddies(bool detail);

} // namespace xqsua
