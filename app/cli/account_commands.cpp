// The group "acc".
#include <app/actions/accounts.hpp>
#include <app/cli/choices.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>

namespace app::cli {
namespace {

// Five ARG elements in one string, so that they take a single slot of command::arguments, which
// has only two. This is how "mod" can have the account in front of them.
constexpr xq_str detail_arguments = "<ARG name='sip_url' type='string' desc='Your SIP URL'/>"
                                    "<ARG name='registrar_url' type='string' desc='URL of the registrar'/>"
                                    "<ARG name='auth_realm' type='string' desc='Auth realm'/>"
                                    "<ARG name='auth_username' type='string' desc='Auth username'/>"
                                    "<ARG name='auth_password' type='string' desc='Auth password'/>";

// Arguments 1 to 5 are passed by position, in the order of detail_arguments. Whoever reorders the
// ARG elements must reorder these as well, or the password could land in the place of the realm.
void add(const invocation &user)
{
    add_account(user, {user.text(1), user.text(2), user.text(3), user.text(4), user.text(5)});
}

/// The command is understood, so that scripts can have it, but changes nothing.
void modify(const invocation &) {}

// The flag is a template argument because run takes a function, not a function with a value bound
// to it.
template <bool Registered>
void registration(const invocation &)
{
    set_registration(Registered);
}

void show(const invocation &user)
{
    user.print("Account list:\n");
    show_accounts(user);
}

// Shared by "next" and "prev": both select the account whose number is given, and neither steps
// from the current one.
constexpr auto *choose = run_on_number<select_account>;

constexpr command commands[] = {
    {3001, "add", "+a", "Add new account", run<add>, {detail_arguments}},
    {3002, "del", "-a", "Delete account", run_on_number<delete_account>, {account_argument}},
    {3003, "mod", "!a", "Modify account", run<modify>, {account_argument, detail_arguments}},
    {3004, "reg", "rr", "Send (Refresh) Register request to register", run<registration<true>>},
    {3005, "unreg", "ru", "Send Register request to unregister", run<registration<false>>},
    {3006, "next", "<", "Select the next account for sending outgoing requests", choose, {account_argument}},
    {3007, "prev", ">", "Select the previous account for sending outgoing requests", choose, {account_argument}},
    {3008, "show", "l", "Show account list", run<show>},
};

constexpr command_group group{300, "acc", "Account commands", commands};

// An xq_cli handler gets only the parsed line, so this wrapper supplies the group whose rows
// dispatch searches.
xq_status app_cli_acc_cmd(const xq_cli_cmd_val &line)
{
    return dispatch(group, line);
}

} // namespace
} // namespace app::cli

xq_status app_cli_add_acc_group(xq_cli *cli)
{
    return add_group(cli, app::cli::group, app::cli::app_cli_acc_cmd);
}
