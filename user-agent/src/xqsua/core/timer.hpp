// The library's timers, on the SIP endpoint's heap.
#pragma once

#include <xq/timer.hpp>

using xqsua_timer_callback = void (*)(void *user_data);

/// Runs the callback once, on a thread that polls and under no lock. It cannot be cancelled, and does not run when the
/// library is destroyed first. Any thread may call, under any lock.
xq_status xqsua_schedule_timer(xqsua_timer_callback callback, void *user_data, std::chrono::milliseconds delay);

namespace xqsua {

/// Arms an entry that lies in one of the library's tables, in place of an earlier arming. The entry's callback and user
/// data are set the first time only, since the heap may be about to run it. The callback begins with
///
///     xqsua::library_guard guard;
///     if (!xq_timer_entry_claim(entry))
///         return;
xq_status arm_timer(xq_timer_entry &entry, xq_time_val delay, xq_timer_heap_callback callback, void *user_data);
void cancel_timer(xq_timer_entry &entry);

/// Once the endpoint is gone.
void destroy_timers();

} // namespace xqsua
