// The call that the user's commands act on. Callbacks change it too, so a command reads it once.
#pragma once

#include <xqsua/xqsua.hpp>

namespace app {

/// XQSUA_INVALID_ID for none.
xqsua_call_id current_call();
void set_current_call(xqsua_call_id call);
/// Makes the call current unless another one is.
void adopt_call(xqsua_call_id call);

/// The media that calls are made and answered with.
xqsua_call_setting call_setting();

} // namespace app

// Each makes the next active call in its direction current, going round, and tells whether there was one. With no other
// active call, none is current afterwards.
bool app_find_next_call();
bool app_find_prev_call();

/// Logs the call's state and media statistics at level 3.
void app_log_call_dump(xqsua_call_id call);
