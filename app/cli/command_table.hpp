// A row for each command, from which both its XML description and its dispatch are made.
#pragma once

#include <app/actions/front.hpp>
#include <app/actions/numbers.hpp>
#include <xqlib-util/cli/cli.hpp>

#include <type_traits>

namespace app::cli {

inline constexpr const char *log_sender = "xqsua_app_cli";

/// A line that is being executed, and the front through which its session is answered.
struct invocation : front {
    explicit invocation(const xq_cli_cmd_val &parsed);

    // Arguments count from 1; one that was left out is empty.
    xq_str text(std::size_t index) const { return line.argv[index]; }
    /// None for a word that is not wholly a number, which the handler refuses with XQ_CLI_EINVARG.
    std::optional<int> number(std::size_t index) const { return parse_whole_number(text(index)); }

    const xq_cli_cmd_val &line;
};

/// Any function of an invocation, or just of its front, as a handler. One that returns nothing succeeds.
template <auto Function>
xq_status run(const invocation &user)
{
    if constexpr (std::is_void_v<decltype(Function(user))>) {
        Function(user);
        return XQ_SUCCESS;
    } else {
        return Function(user);
    }
}

/// A function of the front and of the first argument, as a handler that refuses with XQ_CLI_EINVARG a first argument
/// that is not wholly a number.
template <auto Function>
xq_status run_on_number(const invocation &user)
{
    const std::optional<int> number = user.number(1);
    if (!number)
        return XQ_CLI_EINVARG;
    Function(user, *number);
    return XQ_SUCCESS;
}

struct command {
    std::int32_t id;
    const char *name;
    const char *shortcut;
    const char *description;
    xq_status (*handler)(const invocation &user);
    /// ARG elements.
    std::array<xq_str, 2> arguments;
};

struct command_group {
    std::int32_t id;
    const char *name;
    const char *description;
    std::span<const command> commands;
};

/// With app_cli_get_choice as the provider.
[[nodiscard]] xq_status add_group(xq_cli *cli, const command_group &group, xq_cli_cmd_handler handler);

/// Runs the group's command that the line names. XQ_EINVALIDOP unless the library is running.
xq_status dispatch(const command_group &group, const xq_cli_cmd_val &line);

} // namespace app::cli
