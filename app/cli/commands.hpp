// The phone's commands in the command-line interface. Each takes its arguments from the line and leaves the work to an
// action (<app/actions/front.hpp>).
#pragma once

#include <app/phone/run_control.hpp>
#include <xqlib-util/cli/cli.hpp>

/// All of those below, in this order.
[[nodiscard]] xq_status app_cli_setup_commands(xq_cli *cli);

[[nodiscard]] xq_status app_cli_add_call_group(xq_cli *cli);
[[nodiscard]] xq_status app_cli_add_im_group(xq_cli *cli);
[[nodiscard]] xq_status app_cli_add_acc_group(xq_cli *cli);
[[nodiscard]] xq_status app_cli_add_audio_group(xq_cli *cli);
[[nodiscard]] xq_status app_cli_add_stat_group(xq_cli *cli);
[[nodiscard]] xq_status app_cli_add_single_cmds(xq_cli *cli);

namespace app::cli {

/// What "shutdown" or "restart" has asked for, once the interface has quit and its last command is over.
stop_request take_stop_request();

} // namespace app::cli
