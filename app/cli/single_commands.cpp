// The commands outside any group: "sleep", "network", "shutdown" and "restart".
#include <app/actions/status.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>
#include <app/options/config_file.hpp>
#include <xq/lock_guard.hpp>
#include <xqsua/xqsua.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using app::cli::log_sender;

namespace {

// Counts the empty program name as well, so 63 words remain for options.
constexpr std::size_t max_restart_arguments = 64;

/// The console and a telnet session may both be asking.
xq_mutex request_mutex;
// Written by app_cli_on_stopped and emptied by take_stop_request, in both cases under
// request_mutex.
app::stop_request request;

/// The first to ask decides.
void app_cli_on_stopped(xq_cli_sess *sess, app::stop_request wanted)
{
    // Held over the test, the assignment and the quit. Otherwise two sessions could both find the
    // interface still running, and the second would overwrite the request of the first.
    const xq::lock_guard guard{&request_mutex};
    if (xq_cli_is_quitting(sess->front_end->cli))
        return;
    request = std::move(wanted);
    xq_cli_quit(sess->front_end->cli, sess, request.restart);
}

/// In short steps, since a shutdown from another front end waits for this command.
xq_status app_cli_sleep(const xq_cli_cmd_val &line)
{
    constexpr std::chrono::milliseconds step = 100ms;

    // The number passes through 32 signed bits, so 4294967295 becomes -1 and the command ends at
    // once. A sleep of 250 ms pauses for 100, 100 and 50 ms; left is then -50 and the loop stops.
    std::chrono::milliseconds left{static_cast<std::int32_t>(xq_str_to_ulong(line.argv[1]))};
    for (; left > 0ms && !xq_cli_is_quitting(line.sess->front_end->cli); left -= step)
        app::pause_input(std::min(left, step));
    return XQ_SUCCESS;
}

xq_status app_cli_network_cmd(const xq_cli_cmd_val &line)
{
    // This command does not go through dispatch, so it checks the state of the library itself. The
    // other three here have no such check and also work when the library is not running.
    return xqsua_get_state() == XQSUA_STATE_RUNNING ? app::detect_nat_type(app::cli::invocation{line}) : XQ_EINVALIDOP;
}

xq_status app_cli_shutdown(const xq_cli_cmd_val &line)
{
    XQ_LOG(3, log_sender, "Quitting app..");
    app_cli_on_stopped(line.sess, {});
    return XQ_SUCCESS;
}

void app_tokenize_args(xq_str text, app::argument_list &arguments)
{
    // Words beyond the limit are dropped without a message, and the restart goes ahead with the
    // ones that fitted.
    for (const xq_str word : app_split_words(text))
        if (arguments.size() < max_restart_arguments)
            arguments.emplace_back(word);
}

/// The next run has only the options given here, behind an empty program name.
xq_status app_cli_restart(const xq_cli_cmd_val &line)
{
    XQ_LOG(3, log_sender, "Restarting app..");
    app::argument_list arguments{""};
    // Skips the command's own word at index 0. One argument may hold several options, which are
    // split here, so four arguments do not mean at most four options.
    for (const xq_str options : std::span{line.argv}.subspan(1))
        app_tokenize_args(options, arguments);
    app_cli_on_stopped(line.sess, {.restart = true, .arguments = std::move(arguments)});
    return XQ_SUCCESS;
}

// Each command has a handler of its own, so the ids are needed only in the XML and are not looked
// up here.
constexpr struct {
    xq_cli_cmd_handler handler;
    xq_str xml;
} commands[] = {
    {app_cli_sleep, "<CMD name='sleep' id='700' desc='Suspend keyboard input'>"
                    "<ARG name='msec' type='int' desc='Millisecond'/>"
                    "</CMD>"},
    {app_cli_network_cmd, "<CMD name='network' id='900' desc='Detect network type'/>"},
    {app_cli_shutdown, "<CMD name='shutdown' id='110' desc='Shutdown application'/>"},
    {app_cli_restart, "<CMD name='restart' id='120' desc='Restart application'>"
                      "<ARG name='options1' type='string' optional='1' desc='Options'/>"
                      "<ARG name='options2' type='string' optional='1' desc='Options'/>"
                      "<ARG name='options3' type='string' optional='1' desc='Options'/>"
                      "<ARG name='options4' type='string' optional='1' desc='Options'/>"
                      "</CMD>"},
};

} // namespace

xq_status app_cli_add_single_cmds(xq_cli *cli)
{
    // The last argument is null because none of these commands has choices that change at run
    // time. A failure leaves the commands before it added.
    for (const auto &command : commands)
        XQ_TRY(xq_cli_add_cmd_from_xml(cli, nullptr, command.xml, command.handler, nullptr, nullptr));
    return XQ_SUCCESS;
}

app::stop_request app::cli::take_stop_request()
{
    const xq::lock_guard guard{&request_mutex};
    // Leaves an empty request behind, so that a later run in the same process does not find the
    // old one.
    return std::exchange(request, {});
}
