// What an account's settings mean for the INVITE sessions of its calls.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Of xqsip_inv_option: what the account supports and requires.
unsigned session_options(const xqsua_session_policy &policy);

/// Gives the call's session the timer setting of its account. A failure is logged.
[[nodiscard]] xq_status init_session_timer(const xqsua_call &call);

} // namespace xqsua
