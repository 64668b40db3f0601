// Understanding a line: which command it names, what may be typed next, and running it.
//
// Words are separated by white space, or enclosed in "...", '...' or {...}. A command or a choice may be shortened as
// long as that leaves no doubt, but a number only ever stands for itself. The last character tells what is wanted:
//
//     CR or LF                         the whole command, to execute it
//     TAB or "?" right behind a word   the completions of that word
//     TAB or "?" anywhere else         what may come next
#pragma once

#include <xqlib-util/cli/cli.hpp>

#include <string>

inline constexpr std::size_t XQ_CLI_MAX_HINTS = 32;

// The types of hint. A command's name has none.
inline constexpr xq_str XQ_CLI_HINT_SHORTCUT = "SC";
inline constexpr xq_str XQ_CLI_HINT_STATIC_CHOICE = "Choice";
inline constexpr xq_str XQ_CLI_HINT_DYNAMIC_CHOICE = "choice";
inline constexpr xq_str XQ_CLI_HINT_TEXT = "Text";
inline constexpr xq_str XQ_CLI_HINT_INT = "Int";

/// Something that could be typed, or the name of an argument that is still to be.
struct xq_cli_hint {
    xq_str name;
    xq_str type;
    xq_str description;
};

using xq_cli_hints = xq::fixed_vector<xq_cli_hint, XQ_CLI_MAX_HINTS>;

struct xq_cli_exec_info {
    /// Where the last word that was looked at begins, or where a missing one would; -1 before parsing.
    int error_position = -1;
    xq_status handler_result = XQ_SUCCESS;
    xq_cli_hints hints;
};

/// The results point into the line and the pool. The line loses the character that tells what is wanted, and when hints
/// tell what comes next it is made to end in one blank, ready for that word. Fails with
///  - XQ_CLI_EAMBIGUOUS or XQ_CLI_EMISSINGARG, and hints;
///  - XQ_CLI_EINVARG for a word that means nothing there or lacks its closing quote;
///  - XQ_CLI_ETOOMANYARGS, at the latest for the seventh argument;
///  - XQ_EINVALIDOP once the interface is quitting.
[[nodiscard]] xq_status xq_cli_sess_parse(xq_cli_sess *sess, std::string &line, xq_cli_cmd_val *value, xq_pool *pool,
                                          xq_cli_exec_info *info);

/// Parses, and runs the handler. Only its XQ_CLI_EINVARG and XQ_CLI_EEXIT are returned. `info` may be null.
[[nodiscard]] xq_status xq_cli_sess_exec(xq_cli_sess *sess, std::string &line, xq_pool *pool, xq_cli_exec_info *info);
