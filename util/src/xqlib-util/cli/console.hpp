// The front end that serves one session on standard input and output.
//
// A thread of its own reads and executes the lines, one for each call of xq_cli_console_process. A line that ends in
// "?" asks for hints instead. When redirected input ends, the controlling terminal takes over.
#pragma once

#include <xqlib-util/cli/cli.hpp>

/// A longer line is refused whole.
inline constexpr std::size_t XQ_CLI_CONSOLE_MAX_LINE = 510;

struct xq_cli_console_cfg {
    int log_level = 5;
    /// Empty for ">>> ".
    xq_str prompt;
    /// The line that is executed when input has ended and there is no terminal.
    xq_str quit_command;
};

void xq_cli_console_cfg_default(xq_cli_console_cfg *cfg);

/// The front end and its session go with the interface. `cfg` and `out` may be null.
[[nodiscard]] xq_status xq_cli_console_create(xq_cli *cli, const xq_cli_console_cfg *cfg, xq_cli_sess **sess,
                                              xq_cli_front_end **out);

/// Waits until the next line has been served. XQ_CLI_EEXIT as soon as the interface is quitting, whoever asked for it.
[[nodiscard]] xq_status xq_cli_console_process(xq_cli_sess *sess);
