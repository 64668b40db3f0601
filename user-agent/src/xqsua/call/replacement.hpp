// An incoming call that takes the place of another (RFC 3891).
#pragma once

#include <xq/group_lock.hpp>
#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// What an INVITE's Replaces header has been granted; nothing for an INVITE without one.
struct replacement {
    xqsua_call *replaced = nullptr;
    /// Keeps that record readable.
    xq::group_ref lifetime;
    /// For the new call.
    xqsua_call_setting setting;
};

/// Finds the call that the INVITE wants to replace, and asks the application. False when the INVITE has been refused.
/// No lock is held.
[[nodiscard]] bool check_replaces(xqsip_rx_data *invite, replacement &granted);

// For the new call, which is held.

void remember_replaced_call(xqsua_call &call, replacement granted);

/// Once its media is ready: answers it and ends the old one.
void answer_replacement(xqsua_call &call);

void forget_replaced_call(xqsua_call &call);

} // namespace xqsua
