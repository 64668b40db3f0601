// The group "im": buddies, messages and our own presence.
#include <app/actions/presence.hpp>
#include <app/cli/choices.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>

namespace app::cli {
namespace {

xq_status add(const invocation &user)
{
    return add_buddy(user, user.text(1));
}

void send_message(const invocation &user)
{
    // A destination that means all buddies is turned away before begin_message is called. The text
    // is sent only if begin_message yields something to send it with, which finish_message then
    // takes over.
    const destination whom = parse_destination(user, user.text(1));
    if (whom.kind == destination::all_buddies)
        user.print("you can't send broadcast im like that!\n");
    else if (const auto with = begin_message(user, whom))
        finish_message(*with, user.text(2));
}

// One body for subscribing and unsubscribing. Unlike send_message, it has no test for all_buddies
// and passes the destination on as parsed.
template <bool Subscribe>
void watch(const invocation &user)
{
    watch_presence(user, parse_destination(user, user.text(1)), Subscribe);
}

// Each value is one more than an index into online_statuses, so the order here must follow that
// array.
constexpr xq_str status_argument = "<ARG name='online_state' type='choice' desc='Online state'>"
                                   "<CHOICE value='1' desc='Available'/>"
                                   "<CHOICE value='2' desc='Busy'/>"
                                   "<CHOICE value='3' desc='On The Phone'/>"
                                   "<CHOICE value='4' desc='Idle'/>"
                                   "<CHOICE value='5' desc='Away'/>"
                                   "<CHOICE value='6' desc='Be Right Back'/>"
                                   "<CHOICE value='7' desc='Offline'/>"
                                   "</ARG>";

void set_status(const invocation &user)
{
    // Choices count from 1 and the array from 0, so "3" gives index 2. A "0" wraps round to a huge
    // unsigned number, which fails the same test as a choice beyond the end, and both fall back to
    // the first status.
    const std::size_t index = xq_str_to_ulong(user.text(1)) - 1;
    set_online_status(online_statuses[index < std::size(online_statuses) ? index : 0]);
}

constexpr xq_str uri_argument = "<ARG name='buddy_uri' type='string' desc='Buddy URI'/>";
constexpr xq_str message_argument = "<ARG name='message_content' type='string' desc='Message Content'/>";

// "del_b" takes buddy_argument, which offers buddies only, since run_on_number needs a plain
// number. Messages and presence take destination_argument, which also offers all buddies, the
// current dialog and a URL. toggle_online_status and show_buddies need no wrapper because they
// read nothing from the line.
constexpr command commands[] = {
    {2001, "add_b", "+b", "Add buddy", run<add>, {uri_argument}},
    {2002, "del_b", "-b", "Delete buddy", run_on_number<delete_buddy>, {buddy_argument}},
    {2003, "send_im", "i", "Send IM", run<send_message>, {destination_argument, message_argument}},
    {2004, "sub_pre", "", "Subscribe presence", run<watch<true>>, {destination_argument}},
    {2005, "unsub_pre", "", "Unsubscribe Presence", run<watch<false>>, {destination_argument}},
    {2006, "tog_state", "", "Toggle online state", run<toggle_online_status>},
    {2007, "pre_text", "T", "Specify custom presence text", run<set_status>, {status_argument}},
    {2008, "bud_list", "bl", "Show buddy list", run<show_buddies>},
};

constexpr command_group group{200, "im", "IM and Presence Commands", commands};

// Ties this group to its handler. The group passed here must be the one registered below, or the
// ids would not be found.
xq_status app_cli_im_cmd(const xq_cli_cmd_val &line)
{
    return dispatch(group, line);
}

} // namespace
} // namespace app::cli

xq_status app_cli_add_im_group(xq_cli *cli)
{
    return add_group(cli, app::cli::group, app::cli::app_cli_im_cmd);
}
