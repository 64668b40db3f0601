// What the library's three kinds of subscription have in common: buddies, watchers and message waiting.
#pragma once

#include <xqsip-simple/subscription.hpp>
#include <xqsua/core/library.hpp>

// Each of these needs the subscription's dialog held.
namespace xqsua {

inline constexpr const char *presence_sender = "xqsua_pres";

/// The library's record of a subscription; null when it has none, or no longer.
template <class Record>
Record *record_of(const xqsip_evsub *subscription)
{
    return static_cast<Record *>(xqsip_evsub_get_mod_data(subscription, library().module.id));
}

inline void set_record(xqsip_evsub *subscription, void *record)
{
    xqsip_evsub_set_mod_data(subscription, library().module.id, record);
}

inline bool has_ended(const xqsip_evsub *subscription)
{
    return xqsip_evsub_get_state(subscription) == XQSIP_EVSUB_STATE_TERMINATED;
}

/// What is logged when a SUBSCRIBE cannot be built, and when it cannot be sent.
struct subscribe_failure_titles {
    const char *create;
    const char *send;
};

/// Subscribes, refreshes, or with `expires` 0 unsubscribes. A failure may have ended the subscription.
[[nodiscard]] xq_status send_subscribe(xqsip_evsub *subscription, std::int32_t expires,
                                       const subscribe_failure_titles &titles);

} // namespace xqsua
