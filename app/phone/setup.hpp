// Builds the phone on the user-agent library as the configuration says, and takes it down. Both on the main thread.
#pragma once

#include <app/options/config.hpp>

/// Creates the library and fills app_config() from the arguments.
[[nodiscard]] xq_status app_load_config(std::vector<char *> arguments);

/// Initialises the library and makes sources, transports, accounts and buddies. A failure has been logged.
[[nodiscard]] xq_status app_init();

/// After any of the above, failed or not, and harmless when repeated. It clears the configuration.
xq_status app_destroy();

/// The video settings of the options, which the phone keeps for its accounts although it sends no video.
void app_acc_video_defaults(xqsua_acc_config &account);
/// Gives an account what all accounts share: the media ports, and the video settings.
void app_acc_apply_shared_settings(xqsua_acc_config &account);
