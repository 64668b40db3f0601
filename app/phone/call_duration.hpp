// The limit that --duration puts on a confirmed call.
#pragma once

#include <xqsua/xqsua.hpp>

namespace app {

/// Before there are calls.
void init_duration_timers();

/// Does nothing without a limit.
void start_duration_timer(xqsua_call_id call);
void stop_duration_timer(xqsua_call_id call);

} // namespace app
