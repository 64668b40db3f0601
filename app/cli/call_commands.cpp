// The group "call".
#include <app/actions/calls.hpp>
#include <app/cli/choices.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>

namespace app::cli {
namespace {

// The count is shown before the new call is made.
void call_one(const invocation &user)
{
    show_call_count(user);
    make_call(user, parse_destination(user, user.text(1)));
}

xq_status call_many(const invocation &user)
{
    const std::optional<int> count = user.number(1);
    if (!count)
        return XQ_CLI_EINVARG;
    // A count of zero or less is accepted and makes no call, and the destination is then not even
    // parsed. A count that is not a whole number is refused above.
    if (*count > 0)
        make_calls(user, parse_destination(user, user.text(2)), *count);
    return XQ_SUCCESS;
}

xq_status answer(const invocation &user)
{
    // The call is looked up before the code is judged. Without a call to answer, the command
    // therefore succeeds whatever the code is, and XQ_CLI_EINVARG is kept for a bad code with a
    // call waiting.
    const optional_call call = require_call_to_answer(user);
    const std::optional<int> code = user.number(1);
    if (!call)
        return XQ_SUCCESS;
    if (!code || !is_answer_code(*code))
        return XQ_CLI_EINVARG;

    // A redirecting code needs a URL for the Contact header. Without one the call is left
    // unanswered and the command still succeeds; the user has to enter the whole command again
    // with the URL as its second argument.
    if (redirects(*code) && user.text(2).empty())
        user.print("Enter URL to be put in Contact\n");
    else
        answer_call(user, *call, *code, user.text(2));
    return XQ_SUCCESS;
}

// The destination is parsed only once there is a current call, so nothing is said about a bad
// destination when there is nothing to transfer.
void transfer(const invocation &user)
{
    if (const optional_call call = require_current_call(user))
        transfer_call(user, *call, parse_destination(user, user.text(1)));
}

xq_status transfer_replacing(const invocation &user)
{
    // The number of the call to be replaced is checked first, so a bad one is refused even when
    // there is no call to hand over. That is the reverse of the order in answer.
    const std::optional<int> replaced = user.number(1);
    if (!replaced)
        return XQ_CLI_EINVARG;
    if (const optional_call call = require_call_to_hand_over(user))
        transfer_call_replacing(user, *call, *replaced);
    return XQ_SUCCESS;
}

// The values 0 to 2 are indexes into the decisions in redirect, so the two lists must keep the
// same order.
constexpr xq_str redirect_argument = "<ARG name='redirect_option' type='choice' desc='Redirect option'>"
                                     "<CHOICE value='0' desc='Redirect accept replace'/>"
                                     "<CHOICE value='1' desc='Redirect accept'/>"
                                     "<CHOICE value='2' desc='Redirect reject'/>"
                                     "<CHOICE value='3' desc='Redirect stop'/>"
                                     "</ARG>";

void redirect(const invocation &user)
{
    constexpr xqsip_redirect_op decisions[] = {XQSIP_REDIRECT_ACCEPT_REPLACE, XQSIP_REDIRECT_ACCEPT,
                                               XQSIP_REDIRECT_REJECT};
    // The choice is unsigned, so one comparison covers the whole range. "0" gives
    // XQSIP_REDIRECT_ACCEPT_REPLACE and "2" gives XQSIP_REDIRECT_REJECT, while "3" and anything
    // larger fall outside the array and stop the redirection.
    const std::size_t choice = xq_str_to_ulong(user.text(1));
    decide_redirection(user, choice < std::size(decisions) ? decisions[choice] : XQSIP_REDIRECT_STOP);
}

constexpr xq_str dtmf_argument = "<ARG name='dtmf_to_send' type='string' desc='DTMF String to send'/>";

// RFC 2833 events travel in the media stream, so a call with media is required here. dial_info
// below sends SIP requests instead and is content with a current call.
void dial_events(const invocation &user)
{
    if (const optional_call call = require_call_with_media(user))
        dial_dtmf(user, *call, user.text(1));
}

void dial_info(const invocation &user)
{
    if (const optional_call call = require_current_call(user))
        dial_dtmf_info(user, *call, user.text(1), "\n");
}

void send_request(const invocation &user)
{
    // begin_arbitrary_request has the first word: if it declines, neither the method nor the
    // destination is looked at.
    if (begin_arbitrary_request(user))
        send_arbitrary_request(user, user.text(1), parse_destination(user, user.text(2)));
}

constexpr xq_str count_argument = "<ARG name='number_of_calls' type='int' desc='Number of calls'/>";
// new_url is optional, and answer sees it as an empty text when it is left out.
constexpr xq_str answer_arguments = "<ARG name='code' type='int' desc='Answer code'/>"
                                    "<ARG name='new_url' type='string' optional='1' desc='New URL(for 3xx resp)'/>";
constexpr xq_str method_argument = "<ARG name='request_method' type='string' desc='Request method'/>";

// An empty shortcut is written to the XML as an empty attribute. Functions that need no argument,
// such as hang_up, stand here directly, because run also accepts a function of the front alone;
// the others go through a wrapper above that picks their arguments from the line.
constexpr command commands[] = {
    {1001, "new", "", "Make a new call/INVITE", run<call_one>, {destination_argument}},
    {1002, "multi", "", "Make multiple calls", run<call_many>, {count_argument, destination_argument}},
    {1003, "answer", "", "Answer call", run<answer>, {answer_arguments}},
    {1004, "hangup", "g", "Hangup call", run<hang_up>},
    {1005, "hangup_all", "hA", "Hangup all call", run<hang_up_all>},
    {1006, "hold", "H", "Hold call", run<hold_call>},
    {1007, "reinvite", "v", "Re-invite (release hold)", run<release_hold>},
    {1008, "update", "U", "Send Update request", run<update_call>},
    {1009, "next", "]", "Select next call", run<select_next_call>},
    {1010, "previous", "[", "Select previous call", run<select_previous_call>},
    {1011, "transfer", "x", "Transfer call", run<transfer>, {destination_argument}},
    {1012, "transfer_replaces", "X", "Transfer replace call", run<transfer_replacing>, {call_argument}},
    {1013, "redirect", "R", "Redirect call", run<redirect>, {redirect_argument}},
    {1014, "d_2833", "#", "Send DTMF (RFC 2833)", run<dial_events>, {dtmf_argument}},
    {1015, "d_info", "*", "Send DTMF with SIP INFO", run<dial_info>, {dtmf_argument}},
    {1016, "dump_q", "dq", "Dump (call) quality", run<dump_call_quality>},
    {1017, "send_arb", "S", "Send arbitrary request", run<send_request>, {method_argument, destination_argument}},
    {1018, "list", "", "Show current call", run<show_calls>},
};

constexpr command_group group{100, "call", "Call related commands", commands};

xq_status app_cli_call_cmd(const xq_cli_cmd_val &line)
{
    return dispatch(group, line);
}

} // namespace
} // namespace app::cli

xq_status app_cli_add_call_group(xq_cli *cli)
{
    return add_group(cli, app::cli::group, app::cli::app_cli_call_cmd);
}
