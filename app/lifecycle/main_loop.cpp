/*
 * Repeats set-up, run and destruction until a run fails, is interrupted or ends without asking for
 * a restart. A run fills in a stop_request, from which the loop takes the arguments of the next
 * one. Between runs the argument strings and the choice of command-line interface are kept here,
 * while the configuration is loaded anew.
 */
#include <app/lifecycle/main_loop.hpp>

#include <app/lifecycle/cli_main.hpp>
#include <app/lifecycle/stdout_refresh.hpp>
#include <app/menu/menu.hpp>
#include <app/phone/current_call.hpp>
#include <app/phone/run_control.hpp>
#include <app/phone/setup.hpp>
#include <xq/platform/signals.hpp>
#include <xq/thread.hpp>

#include <cstdlib>
#include <optional>

namespace {

constexpr const char *log_sender = "main";

/// As chosen by the first run.
std::optional<app_cli_choice> lasting_cli_choice;

/// Only wakes the main thread: that one destroys the phone, once it is out of whatever it was doing.
void app_ctrl_handler()
{
    // Static, so that the record handed to the registration still exists after the handler has
    // returned.
    static xq_thread record;
    xq_thread_register("ctrlhandler", &record, nullptr);
    XQ_LOG(3, log_sender, "Ctrl-C detected, quitting..");
    // Raised before the interface is woken: the main thread may leave app_cli_main at once, and
    // must then find app::interrupted() true, or it could take the end for a normal one.
    app::interruption().raise();
    app_cli_interrupt();
}

void app_on_started(xq_status status, const char *message)
{
    // Passed as an argument, so that a percent sign in the message is not read as a format.
    XQ_PERROR(3, log_sender, status, "%s", message);
}

xq_status xqsua_app_init(app::argument_list &arguments)
{
    // These pointers lead into the strings of `arguments`, and so may texts of the configuration;
    // the strings must stay unchanged until the run is over.
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    XQ_TRY(app_load_config(std::move(argv)));

    // The first run keeps what its options say; a later one has them overridden by the lasting
    // choice.
    app_config().cli = lasting_cli_choice.value_or(app_config().cli);
    lasting_cli_choice = app_config().cli;
    XQ_TRY(app_init());
    // Gets the lasting copy by reference, so that a port bound in place of 0 is still known to the
    // next run.
    return app_config().cli.use_cli ? app_cli_init(*lasting_cli_choice, app_on_started) : XQ_SUCCESS;
}

void place_initial_call()
{
    const xqsua_call_setting setting = app::call_setting();
    if (const xq_str url = app_config().url_to_call; !url.empty())
        xqsua_call_make_call(xqsua_acc_get_default(), url, &setting, nullptr, nullptr, nullptr);
}

xq_status xqsua_app_run(app::stop_request *stop)
{
    // Lives until this function returns, so its thread is joined before the phone and its pool are
    // destroyed.
    const app::stdout_refresher refresher{app_config()};
    XQ_TRY(xqsua_start());
    const std::string telnet_info = app_cli_get_info();
    app_on_started(XQ_SUCCESS, telnet_info.empty() ? "Ready" : telnet_info.c_str());

    // A signal during start-up must not be followed by a new call.
    if (!app::interrupted())
        place_initial_call();
    *stop = app_config().cli.use_cli ? app_cli_main() : app_legacy_main();
    return XQ_SUCCESS;
}

xq_status xqsua_app_destroy()
{
    // Running commands use the phone, so they have to finish before app_destroy; the interface
    // itself goes last, to show the log of the destruction.
    app_cli_stop_commands();
    const xq_status status = app_destroy();
    app_cli_destroy();
    return status;
}

/// One run, from set-up to destruction.
xq_status run_phone(app::argument_list &arguments, app::stop_request *stop)
{
    // Set before the set-up, so that a half-made phone is destroyed too. The return values below
    // are worked out before it runs.
    const xq::scope_exit destroy{xqsua_app_destroy};
    if (const xq_status status = xqsua_app_init(arguments))
        return app_config().inquiry_answered ? XQ_SUCCESS : status;
    return xqsua_app_run(stop);
}

} // namespace

int app_main_loop(int argc, char *argv[])
{
    // Opened before the signals are watched, because the handler raises it.
    xq_status status = app::interruption().open();
    if (status == XQ_SUCCESS)
        status = xq::platform::watch_termination_signals(app_ctrl_handler);
    if (status != XQ_SUCCESS) {
        app_on_started(status, "Unable to watch for signals");
        return EXIT_FAILURE;
    }

    app::argument_list arguments{argv, argv + argc};
    for (;;) {
        app::stop_request stop;
        if (run_phone(arguments, &stop) != XQ_SUCCESS || app::interrupted())
            return EXIT_FAILURE;
        if (!stop.restart)
            return EXIT_SUCCESS;
        // Without new arguments, as after "L" in the menu, the old ones serve again.
        if (!stop.arguments.empty())
            arguments = std::move(stop.arguments);
    }
}
