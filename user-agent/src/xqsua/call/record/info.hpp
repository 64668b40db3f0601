// A call as the application sees it.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// All but the durations, which depend on when they are asked for. The call's dialog is held.
xqsua_call_info describe_call(const xqsua_call &call);

// Up to now, or to the call's end.
xq_time_val connect_duration(const call_times &times);
xq_time_val total_duration(const call_times &times);

} // namespace xqsua
