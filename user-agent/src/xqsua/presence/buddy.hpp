// Buddies: the people whose presence we may watch (RFC 3856).
//
// An id that names none gives XQ_EINVAL, and a buddy whose dialog stays busy XQ_ETIMEDOUT.
#pragma once

#include <xqsip-simple/presence.hpp>
#include <xqsua/account/account.hpp>

struct xqsua_buddy_config {
    /// sip or sips, with or without a display name.
    xq_str uri;
    /// Starts watching at once.
    bool subscribe = false;
    void *user_data = nullptr;
};

enum xqsua_buddy_status {
    XQSUA_BUDDY_STATUS_UNKNOWN,
    XQSUA_BUDDY_STATUS_ONLINE,
    XQSUA_BUDDY_STATUS_OFFLINE,
};

/// One tuple of a buddy's presence document.
struct xqsua_pres_tuple {
    bool basic_open = false;
    xq::fixed_string<128> id;
    xq::fixed_string<256> contact;
};

/// It owns its texts, which are cut to fit.
struct xqsua_buddy_info {
    xqsua_buddy_id id = XQSUA_INVALID_ID;
    xq::fixed_string<512> uri;
    /// From the first answer to a SUBSCRIBE.
    xq::fixed_string<256> contact;
    void *user_data = nullptr;

    xqsua_buddy_status status = XQSUA_BUDDY_STATUS_UNKNOWN;
    /// The note, else "Online", "Offline" or "?".
    xq::fixed_string<256> status_text;
    xqsua_rpid rpid;
    /// Of the last document; the first one decides the status.
    xq::fixed_vector<xqsua_pres_tuple, 8> tuples;

    /// Whether we want to watch it.
    bool monitor_pres = false;
    xqsip_evsub_state sub_state = XQSIP_EVSUB_STATE_NULL;
    xq::fixed_string<32> sub_state_name;
    /// Why the last subscription ended: the code that refused it or 200, and the reason. 0 once another has begun.
    int sub_term_code = 0;
    xq::fixed_string<32> sub_term_reason;
};

void xqsua_buddy_config_default(xqsua_buddy_config *config);

/// XQ_ETOOMANY with XQSUA_MAX_BUDDIES buddies. `id` may be null.
[[nodiscard]] xq_status xqsua_buddy_add(const xqsua_buddy_config &config, xqsua_buddy_id *id);
/// Unsubscribes; nothing more is reported of the buddy.
xq_status xqsua_buddy_del(xqsua_buddy_id id);

bool xqsua_buddy_is_valid(xqsua_buddy_id id);
unsigned xqsua_get_buddy_count();
/// Fills the first `*count` ids, in rising order. XQ_EINVAL without room for any.
xq_status xqsua_enum_buddies(std::span<xqsua_buddy_id> ids, std::size_t *count);
xq_status xqsua_buddy_get_info(xqsua_buddy_id id, xqsua_buddy_info *info);

/// Starts or stops watching, from the account that fits the buddy's URI. While a buddy is watched, a subscription that
/// ends is begun again.
xq_status xqsua_buddy_subscribe_pres(xqsua_buddy_id id, bool subscribe);
/// Subscribes now if the buddy is watched and has no subscription.
xq_status xqsua_buddy_update_pres(xqsua_buddy_id id);
