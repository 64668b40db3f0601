// The settings, the network, and pausing a script.
#pragma once

#include <app/actions/front.hpp>
#include <xq/status.hpp>

#include <chrono>

namespace app {

/// Into the log, without the passwords.
void show_settings(const front &user);
/// With the passwords, and so into a file that only its owner can read.
void save_settings(const front &user, xq_str file_name);

/// The result comes later, in the log.
xq_status detect_nat_type(const front &user);

/// Ends early when the process is interrupted.
void pause_input(std::chrono::milliseconds duration);

} // namespace app
