// The signals that ask the process to end.
#pragma once

#include <xq/platform/error.hpp>

namespace xq::platform {

/// From now on SIGINT, SIGQUIT, SIGHUP and SIGTERM no longer end the process: the first of them runs the function, on
/// an ordinary thread of its own, and later ones are ignored. Call it once, before any other thread is started.
xq_status watch_termination_signals(void (*on_signal)());

} // namespace xq::platform
