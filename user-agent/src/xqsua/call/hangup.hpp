// Ending a call from this side.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// The body of xqsua_call_hangup, for a call that is held. Failures are logged.
xq_status hang_up(xqsua_call &call, int code, xq_str reason = {}, const xqsua_msg_data *msg_data = nullptr);

} // namespace xqsua
