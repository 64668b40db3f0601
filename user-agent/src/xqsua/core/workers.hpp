// The threads that run the SIP endpoint's timers and I/O, and with them nearly all callbacks.
#pragma once

#include <xq/status.hpp>

#include <chrono>

/// Polls the endpoint once, waiting no longer than that. Returns the number of events, or a negated status.
int xqsua_handle_events(std::chrono::milliseconds max_wait);

namespace xqsua {

/// As many as are configured.
[[nodiscard]] xq_status start_workers();
/// Waits for their end.
void stop_workers();

/// Lets events happen for up to that long: it polls where no other thread would, and sleeps otherwise.
void await_events(std::chrono::milliseconds max_wait);

} // namespace xqsua
