/*
 * Reads lines from the console and carries them out one at a time until one of them ends the run.
 * app_legacy_main deals with "q" and "L" itself, since they leave its loop, and gives the rest to
 * run_line, which tries the words "sleep" and "echo" and then the command table. The end of the
 * input and an interruption are turned into "q", so that there is one way out. A line that nothing
 * recognises brings up the help.
 */
#include <app/menu/menu.hpp>

#include <app/actions/accounts.hpp>
#include <app/actions/calls.hpp>
#include <app/actions/numbers.hpp>
#include <app/actions/status.hpp>
#include <app/menu/commands.hpp>
#include <app/menu/prompts.hpp>
#include <xq/platform/terminal.hpp>

#include <limits>
#include <optional>

using app::menu::console;
using xq::platform::console_read;

namespace {

// A longer line is refused and the prompt shown again.
constexpr std::size_t max_line_length = 79;

// Plain text, not made from the command table, so a change of keys has to be repeated here by
// hand.
constexpr const char *help_box = "+=============================================================================+\n"
                                 "|       Call Commands:         |   Buddy, IM & Presence:  |     Account:      |\n"
                                 "|                              |                          |                   |\n"
                                 "|  m  Make new call            | +b  Add new buddy       .| +a  Add new accnt |\n"
                                 "|  M  Make multiple calls      | -b  Delete buddy         | -a  Delete accnt. |\n"
                                 "|  a  Answer call              |  i  Send IM              | !a  Modify accnt. |\n"
                                 "|  h  Hangup call  (ha=all)    |  s  Subscribe presence   | rr  (Re-)register |\n"
                                 "|  H  Hold call                |  u  Unsubscribe presence | ru  Unregister    |\n"
                                 "|  v  re-inVite (release hold) |  t  ToGgle Online status |  >  Cycle next ac.|\n"
                                 "|  U  send UPDATE              |  T  Set online status    |  <  Cycle prev ac.|\n"
                                 "| ],[ Select next/prev call    +--------------------------+-------------------+\n"
                                 "|  x  Xfer call                |      Media Commands:     |  Status & Config: |\n"
                                 "|  X  Xfer with Replaces       |                          |                   |\n"
                                 "|  #  Send RFC 2833 DTMF       | cl  List ports           |  d  Dump status   |\n"
                                 "|  *  Send DTMF with INFO      | cc  Connect port         | dd  Dump detailed |\n"
                                 "| dq  Dump curr. call quality  | cd  Disconnect port      | dc  Dump config   |\n"
                                 "|                              |  V  Adjust audio Volume  |  f  Save config   |\n"
                                 "|  S  Send arbitrary REQUEST   | Cp  Codec priorities     |                   |\n"
                                 "+-----------------------------------------------------------------------------+\n"
                                 "|  q  QUIT   L  ReLoad   sleep MS   echo [0|1|txt]     n: detect NAT type     |\n"
                                 "+=============================================================================+\n";

/// For scripts: each line is printed back. It outlasts a reload.
bool echo = false;

void app_keystroke_help()
{
    console.print(">>>>\nAccount list (%u items):\n", xqsua_acc_get_count());
    app::show_accounts(console);
    app::menu::show_buddy_list();
    console.print("%s", help_box);
    app::show_calls(console);
}

void app_legacy_echo(xq_str argument)
{
    if (argument.empty())
        console.print("Usage: echo [0|1]\n");
    else
        echo = argument != "0";
}

void app_legacy_sleep(xq_str argument)
{
    // In milliseconds: "sleep 500" pauses the input for half a second, and "sleep 0" is accepted.
    // A negative number is outside the range and gets the usage line.
    if (const auto period = app::parse_whole_number(argument, {0, std::numeric_limits<int>::max()}))
        app::pause_input(std::chrono::milliseconds{*period});
    else
        console.print("Usage: sleep MSEC\n");
}

/// A script that has ended hands over to the keyboard, where there is one.
bool switch_to_terminal()
{
    // The outcome is printed either way; the caller goes on reading only if it is true.
    const bool switched = xq::platform::reopen_console_input();
    console.print("%s\n", switched ? "Switched back to console from file redirection"
                                   : "Cannot switch back to console from file redirection");
    return switched;
}

/// "q" when there will be no more.
std::string read_command_line()
{
    for (std::string line;;) {
        console.print(">>> ");
        // The interruption is passed along so that a signal can end the wait for a line.
        const console_read result = xq::platform::read_console_line(&line, max_line_length, app::interruption());
        if (result == console_read::line)
            return line;
        // A line that is too long leads to a new prompt. An interruption gives "q" without trying
        // the terminal; the end of the input does so only if the terminal cannot be opened.
        if (result == console_read::too_long)
            console.print("Invalid input\n");
        else if (result == console_read::interrupted || !switch_to_terminal())
            return "q";
    }
}

/// What follows the word when the line begins with it and white space or the end comes next: its first letter as it
/// is, since that is a key, and the rest in any case.
std::optional<xq_str> word_argument(xq_str line, xq_str word)
{
    const xq_str rest = line.substr(word.size());
    // The prefix is compared first, so that line[0] is read only when the line has a first letter.
    // "sLEEP 5" matches "sleep", "Sleep 5" does not, since "S" is a key, and "sleepy" fails on the
    // "y" after the word.
    if (!xq::istarts_with(line, word) || line[0] != word[0] || !(rest.empty() || xq::is_space(rest[0])))
        return std::nullopt;
    // For the bare word this is an empty text, which is not the same as none: "echo" alone still
    // reaches its usage line.
    return xq_str_trim(rest);
}

void run_line(xq_str line)
{
    if (const auto period = word_argument(line, "sleep")) {
        app_legacy_sleep(*period);
    } else if (const auto setting = word_argument(line, "echo")) {
        app_legacy_echo(*setting);
    } else if (const app::menu::command *command = app::menu::find_command(line)) {
        // Passes the untrimmed line, so the functions must put up with white space at its end.
        command->run(line);
    } else {
        // A blank line shows the help without a complaint.
        if (!xq_str_rtrim(line).empty())
            console.print("Invalid input %.*s\n", XQ_STR_ARG(line));
        app_keystroke_help();
    }
}

} // namespace

app::stop_request app_legacy_main()
{
    app_keystroke_help();
    for (;;) {
        const std::string line = read_command_line();
        // Comes before the test for the end, so that a script's "q" or "L" is printed too.
        if (echo)
            console.print("%s\n", line.c_str());
        // Trimmed for the comparison, so "q " quits as well. Letter case counts: "Q" and "l" go on
        // to run_line.
        const xq_str command = xq_str_rtrim(line);
        // "L" asks for a restart and names no arguments, which makes the next run use the present
        // ones again.
        if (command == "q" || command == "L")
            return {.restart = command == "L"};
        run_line(line);
    }
}
