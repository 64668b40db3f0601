// The offer that the library makes by itself after a negotiation: to lock the call to one codec when the answer has
// several (RFC 3264 10.2), and to tell the addresses that ICE has chosen (RFC 5245 9.1.2.2). The call is held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Looks, after the delay and outside the present exchange, whether one is needed.
void schedule_follow_up(xqsua_call &call, std::chrono::milliseconds delay = {});

void cancel_follow_up(xqsua_call &call);

} // namespace xqsua
