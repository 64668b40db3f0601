// A tree of groups and commands, whose arguments are text, numbers or choices.
#pragma once

#include <xq/array.hpp>
#include <xq/list.hpp>
#include <xq/status.hpp>

#include <array>
#include <vector>

struct xq_cli;
struct xq_cli_command;
struct xq_cli_sess;

inline constexpr std::size_t XQ_CLI_MAX_SHORTCUTS = 4;
inline constexpr std::size_t XQ_CLI_MAX_ARGS = 8;
inline constexpr std::size_t XQ_CLI_MAX_CHOICES = 16;

struct xq_cli_choice {
    xq_str value;
    xq_str description;
};

/// A question to a provider: what can this argument be right now?
struct xq_cli_dyn_choice_param {
    xq_cli_sess *sess = nullptr;
    const xq_cli_command *command = nullptr;
    std::int32_t arg_id = 0;
    /// XQ_CLI_MAX_CHOICES for a list of hints; without limit when a word is to be checked against the choices.
    std::size_t max_count = XQ_CLI_MAX_CHOICES;
    /// For the texts of the answer.
    xq_pool *pool = nullptr;

    std::vector<xq_cli_choice> choices;
};

/// A line that names a command. Its texts last as long as the line and the pool with which it was parsed.
struct xq_cli_cmd_val {
    xq_cli_sess *sess = nullptr;
    const xq_cli_command *command = nullptr;
    std::size_t argc = 0;
    /// The command's name, then the values without their quotes; empty from `argc` on.
    std::array<xq_str, XQ_CLI_MAX_ARGS> argv;
};

// Both run on the thread of the front end that serves the line, so two front ends may call them at the same time.

/// Of its results, XQ_CLI_EINVARG is shown to the user and XQ_CLI_EEXIT tells that the session has ended.
using xq_cli_cmd_handler = xq_status (*)(const xq_cli_cmd_val &line);
using xq_cli_get_dyn_choice = void (*)(xq_cli_dyn_choice_param *param);

enum xq_cli_arg_type { XQ_CLI_ARG_TEXT, XQ_CLI_ARG_INT, XQ_CLI_ARG_CHOICE };

struct xq_cli_argument {
    /// Tells the provider which argument is meant.
    std::int32_t id = 0;
    xq_str name;
    xq_str description;
    /// A number is only announced as one: converting it is the handler's business.
    xq_cli_arg_type type = XQ_CLI_ARG_TEXT;
    bool optional = false;
    /// Without it, the choices are mere suggestions.
    bool validate = true;
    std::span<const xq_cli_choice> choices;
    xq_cli_get_dyn_choice get_choice = nullptr;
};

struct xq_cli_command : xq_list_node {
    /// Unique, and 0 only for the root of the tree.
    std::int32_t id = 0;
    xq_str name;
    xq_str description;
    /// Each stands for the command at the start of a line, without its group.
    xq::fixed_vector<xq_str, XQ_CLI_MAX_SHORTCUTS> shortcuts;
    xq_cli_cmd_handler handler = nullptr;
    std::span<const xq_cli_argument> arguments;
    xq_list<xq_cli_command> sub_commands;
};

/// Adds a command, or a group with all its commands, before any front end serves lines:
///
///     <CMD name='light' id='10' desc='Lighting'>
///       <CMD name='dim' id='11' sc='d,ld' desc='Dim a lamp'>
///         <ARG name='lamp' id='1' type='choice' validate='1' desc='Which'>
///           <CHOICE value='all' desc='Every lamp'/>
///         </ARG>
///         <ARG name='percent' type='int' optional='1' desc='How far'/>
///       </CMD>
///     </CMD>
///
/// `group`, `handler`, `out` and `get_choice` may be null. After a failure the tree is as it was: XQ_CLI_EBADXML,
/// XQ_CLI_EBADNAME or XQ_CLI_EBADID for one that is missing or taken, or XQ_CLI_ETOOMANYARGS for too many arguments or
/// shortcuts.
[[nodiscard]] xq_status xq_cli_add_cmd_from_xml(xq_cli *cli, xq_cli_command *group, xq_str xml,
                                                xq_cli_cmd_handler handler, xq_cli_command **out,
                                                xq_cli_get_dyn_choice get_choice);
