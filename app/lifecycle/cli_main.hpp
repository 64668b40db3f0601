// The command-line interface's part in a run of the phone. It is made after the phone and outlives it, with memory of
// its own, so that its sessions see the log to the end. All on the main thread but app_cli_interrupt.
#pragma once

#include <app/options/config.hpp>
#include <app/phone/run_control.hpp>

/// Makes the interface with its commands and front ends. A telnet port of 0 becomes the one that was bound, so that the
/// next run is found in the same place. After a failure too, app_cli_destroy is due.
[[nodiscard]] xq_status app_cli_init(app_cli_choice &choice, void (*on_started)(xq_status status, const char *message));

/// "Telnet to ADDRESS:PORT"; empty without a telnet front end.
std::string app_cli_get_info();

/// Sends the log to the front ends, and serves them until one of them, or a signal, ends the run.
app::stop_request app_cli_main();

// These three do nothing without an interface.

/// Ends app_cli_main. From any thread.
void app_cli_interrupt();
/// Refuses further lines and waits for those that are running, after which the phone may be destroyed.
void app_cli_stop_commands();
void app_cli_destroy();
