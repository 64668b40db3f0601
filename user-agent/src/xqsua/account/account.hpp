// Accounts: the SIP identities under which the user agent registers, calls and is called.
//
// An id outside the table gives XQ_EINVAL. What an empty slot gives is told with each function.
#pragma once

#include <xq/fixed_string.hpp>
#include <xqsip-simple/rpid.hpp>
#include <xqsua/account/config.hpp>

/// An RPID person element that owns its texts.
struct xqsua_rpid {
    xqsip_rpid_activity activity = XQSIP_RPID_ACTIVITY_UNKNOWN;
    xq::fixed_string<128> id;
    xq::fixed_string<256> note;

    void assign(const xqsip_rpid_element &source)
    {
        activity = source.activity;
        id = source.id;
        note = source.note;
    }

    xq_str status_text(bool online) const { return !note.empty() ? note.str() : online ? "Online" : "Offline"; }

    /// Points into this record.
    xqsip_rpid_element element() const { return {.id = id, .activity = activity, .note = note}; }
};

struct xqsua_acc_info {
    xqsua_acc_id id = XQSUA_INVALID_ID;
    bool is_default = false;
    xq::fixed_string<512> uri;

    /// Whether it has a registrar.
    bool has_registration = false;
    /// Seconds until the next refresh; -1 while it is not registered.
    int expires = -1;
    /// The code of the last result; 100 before the first, 0 without a registrar.
    int status = 0;
    xq_str status_text;
    /// Why the last attempt failed, when that was not the registrar's answer.
    xq_status reg_last_error = XQ_SUCCESS;

    bool online_status = false;
    /// The note, else "Online" or "Offline".
    xq::fixed_string<256> online_status_text;
    xqsua_rpid rpid;
};

/// Registration starts as configured, and its failure is no failure of this. XQ_EINVALIDOP before there is a transport,
/// XQ_ETOOMANY with XQSUA_MAX_ACC accounts. `id` may be null.
[[nodiscard]] xq_status xqsua_acc_add(const xqsua_acc_config &config, bool make_default, xqsua_acc_id *id);

/// An account of the lowest priority that has the transport's published address for its id, and never registers.
[[nodiscard]] xq_status xqsua_acc_add_local(xqsua_transport_id transport, bool make_default, xqsua_acc_id *id);

/// Unregisters and ends the account's subscriptions; its calls go on. XQ_EINVALIDOP for an empty slot.
xq_status xqsua_acc_del(xqsua_acc_id id);

/// Replaces the settings, and registers again where the change calls for it. Settings that do not parse change nothing.
/// XQ_EINVAL for an empty slot.
xq_status xqsua_acc_modify(xqsua_acc_id id, const xqsua_acc_config &config);

/// A deep copy in the pool. XQ_EINVAL for an empty slot.
xq_status xqsua_acc_get_config(xqsua_acc_id id, xq_pool *pool, xqsua_acc_config *config);

/// XQ_EINVALIDOP for an empty slot.
xq_status xqsua_acc_get_info(xqsua_acc_id id, xqsua_acc_info *info);

bool xqsua_acc_is_valid(xqsua_acc_id id);
unsigned xqsua_acc_get_count();

/// Fills the first `*count` ids, in rising order. XQ_EINVAL without room for any.
xq_status xqsua_enum_accs(std::span<xqsua_acc_id> ids, std::size_t *count);

/// The account for whatever fits no other: a valid one whenever there is any, and else 0.
xqsua_acc_id xqsua_acc_get_default();
/// XQ_EINVAL for an empty slot.
xq_status xqsua_acc_set_default(xqsua_acc_id id);
