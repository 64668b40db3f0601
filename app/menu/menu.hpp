// The keyboard menu: commands of one or two letters, which ask for the rest with prompts.
#pragma once

#include <app/phone/run_control.hpp>

/// Runs on the main thread until the user quits or reloads, the input ends for good, or the process is interrupted.
app::stop_request app_legacy_main();
