// Request methods.
#pragma once

#include <xq/str.hpp>

/// The methods of RFC 3261. Those of its extensions are all XQSIP_OTHER_METHOD and differ by name.
enum xqsip_method_id {
    XQSIP_INVITE_METHOD,
    XQSIP_CANCEL_METHOD,
    XQSIP_ACK_METHOD,
    XQSIP_BYE_METHOD,
    XQSIP_REGISTER_METHOD,
    XQSIP_OPTIONS_METHOD,
    XQSIP_OTHER_METHOD,
};

struct xqsip_method {
    xqsip_method_id id = XQSIP_OTHER_METHOD;
    xq_str name;

    constexpr bool operator==(const xqsip_method &other) const
    {
        return id == other.id && (id != XQSIP_OTHER_METHOD || name == other.name);
    }
};

const xqsip_method &xqsip_get_invite_method();
const xqsip_method &xqsip_get_cancel_method();
const xqsip_method &xqsip_get_ack_method();
const xqsip_method &xqsip_get_bye_method();
const xqsip_method &xqsip_get_register_method();
const xqsip_method &xqsip_get_options_method();

/// A known name, in any letter case, gives that method. Any other is kept as it is, without a copy.
void xqsip_method_init_from_name(xqsip_method *method, xq_str name);
/// XQSIP_OTHER_METHOD gives an empty name.
void xqsip_method_set(xqsip_method *method, xqsip_method_id id);
void xqsip_method_copy(xq_pool *pool, xqsip_method *destination, const xqsip_method &source);

/// Orders by id, and other methods by name, in which letter case counts.
int xqsip_method_cmp(const xqsip_method &a, const xqsip_method &b);
