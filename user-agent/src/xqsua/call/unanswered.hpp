// How long an incoming call may go unanswered. A caller that never completes its INVITE, as a scanner does, must not
// keep a slot for ever: the phone would then be busy to every real caller. The call is held.
#pragma once

#include <xqsua/call/record/record.hpp>

#include <chrono>

struct xqsip_rx_data;

namespace xqsua {

/// What a proxy gives an INVITE before it gives up on it (RFC 3261 16.6, Timer C).
inline constexpr std::chrono::seconds unanswered_call_limit{180};

/// From now on, until a final response has been sent. A shorter Expires in the INVITE ends the call sooner, with 487
/// (RFC 3261 13.3.1); the limit ends it with 480. Either is sent as a hang-up is, and reported as any end.
void limit_unanswered_call(xqsua_call &call, const xqsip_rx_data &invite);

void cancel_unanswered_limit(xqsua_call &call);

} // namespace xqsua
