// How a run of the phone ends: the user quits or restarts it, or a signal interrupts it.
#pragma once

#include <xq/platform/poll.hpp>

#include <string>
#include <vector>

namespace app {

/// The arguments of a run, the program's name first.
using argument_list = std::vector<std::string>;

struct stop_request {
    bool restart = false;
    /// Empty to restart with the same ones.
    argument_list arguments;
};

/// Raised, and never lowered again, once a signal has asked the process to end. Whatever the main thread waits for, it
/// waits for this too.
xq::platform::wake_signal &interruption();

inline bool interrupted()
{
    return interruption().wait_for({});
}

} // namespace app
