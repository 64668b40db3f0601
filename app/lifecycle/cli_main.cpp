/*
 * Builds, runs and takes down the command-line interface with its console and telnet front ends.
 * app_cli_init must come first, then app_cli_main, which runs until the interface quits, waits for
 * the commands to end and returns what they asked for. app_cli_destroy comes last and also suits
 * an init that failed half way, because flags record which steps succeeded. Logging and
 * interruption can reach the interface from elsewhere, so they take cli_mutex and do nothing while
 * cli is null.
 */
#include <app/lifecycle/cli_main.hpp>

#include <app/actions/status.hpp>
#include <app/cli/commands.hpp>
#include <xq/caching_pool.hpp>
#include <xq/lock_guard.hpp>
#include <xq/runtime.hpp>
#include <xqlib-util/cli/console.hpp>
#include <xqlib-util/cli/telnet/front_end.hpp>

using namespace std::chrono_literals;

namespace {

/// The main thread changes `cli` under this mutex, and other threads use it only under it.
xq_mutex cli_mutex;
xq_cli *cli = nullptr;

xq_cli_sess *console_session = nullptr;
std::atomic<xq_cli_front_end *> telnet = nullptr;
void (*report_start)(xq_status status, const char *message) = nullptr;

xq_caching_pool factory;
bool runtime_started = false;
bool factory_started = false;

xq_cli *exchange_cli(xq_cli *replacement)
{
    const xq::lock_guard guard{&cli_mutex};
    return std::exchange(cli, replacement);
}

void app_cli_log_writer(int level, xq_str line)
{
    const xq::lock_guard guard{&cli_mutex};
    if (cli)
        xq_cli_write_log(cli, level, line);
}

void app_cli_on_started(xq_status status)
{
    report_start(status, status == XQ_SUCCESS ? app_cli_get_info().c_str() : "");
}

xq_status create_interface()
{
    XQ_TRY(xq_init());
    // Set straight after the step it stands for. If the pool then fails to start, app_cli_destroy
    // shuts down the runtime but leaves the pool alone.
    runtime_started = true;
    XQ_TRY(xqlib_util_init());
    XQ_TRY(xq_caching_pool_init(&factory, nullptr, 0));
    factory_started = true;

    const xq_cli_cfg cfg{.name = "xqsua_cli", .title = "Xqsua CLI Application", .factory = &factory};
    xq_cli *created = nullptr;
    XQ_TRY(xq_cli_create(&cfg, &created));
    // Has to come before the test below. A signal is then either seen by that test or finds the
    // interface in place; in the reverse order, one arriving in between would be lost.
    exchange_cli(created);

    // A signal that came earlier has found nothing to end.
    if (app::interrupted())
        app_cli_interrupt();
    return app_cli_setup_commands(cli);
}

xq_status create_telnet(std::uint16_t &port)
{
    const xq_cli_telnet_cfg cfg{.port = port, .on_started = app_cli_on_started};
    xq_cli_front_end *created = nullptr;
    XQ_TRY(xq_cli_telnet_create(cli, &cfg, &created));
    telnet = created;

    xq_cli_telnet_info info;
    XQ_TRY(xq_cli_telnet_get_info(created, &info));
    // The port that telnet reports replaces the requested one in the caller's choice.
    port = info.port;
    return XQ_SUCCESS;
}

xq_status create_console()
{
    // Must be the name of the command registered in single_commands.cpp.
    const xq_cli_console_cfg cfg{.quit_command = "shutdown"};
    return xq_cli_console_create(cli, &cfg, &console_session, nullptr);
}

} // namespace

xq_status app_cli_init(app_cli_choice &choice, void (*on_started)(xq_status status, const char *message))
{
    report_start = on_started;
    XQ_TRY(create_interface());
    if (choice.cli_front_ends & APP_CLI_TELNET)
        XQ_TRY(create_telnet(choice.telnet_port));
    return choice.cli_front_ends & APP_CLI_CONSOLE ? create_console() : XQ_SUCCESS;
}

std::string app_cli_get_info()
{
    xq_cli_telnet_info info;
    if (xq_cli_telnet_get_info(telnet, &info) != XQ_SUCCESS)
        return {};
    return xq::text_buffer<128>{}.printf("Telnet to %.*s:%d", XQ_STR_ARG(info.ip_address), info.port).c_str();
}

app::stop_request app_cli_main()
{
    // A copy, so the writer set here does not get into the configuration.
    xqsua_logging_config logging = app_config().log_config;
    logging.writer = app_cli_log_writer;
    xqsua_reconfigure_logging(logging);

    if (console_session) {
        while (xq_cli_console_process(console_session) == XQ_SUCCESS) {
        }
    } else {
        // Without a console there is no input to process, so this thread looks every 200 ms
        // whether a telnet session has quit the interface. An interruption ends the pause early.
        while (!xq_cli_is_quitting(cli) && !app::interrupted())
            app::pause_input(200ms);
    }

    // Must come before the request is taken, since a command that is still running could be about
    // to make one.
    app_cli_stop_commands();
    return app::cli::take_stop_request();
}

void app_cli_interrupt()
{
    const xq::lock_guard guard{&cli_mutex};
    if (cli)
        xq_cli_quit(cli, nullptr, false);
}

void app_cli_stop_commands()
{
    // Waits without cli_mutex. A running command may log, and app_cli_log_writer needs that mutex,
    // so holding it here could block both for good.
    if (cli)
        xq_cli_quit_and_wait(cli);
}

void app_cli_destroy()
{
    // The pointer is cleared first, so a log line or an interruption that comes during the
    // destruction finds null. The destruction itself runs outside the mutex.
    xq_cli_destroy(exchange_cli(nullptr));
    console_session = nullptr;
    telnet = nullptr;

    // The pool goes after the interface that was created from it, and the runtime goes last.
    // Resetting the flags keeps a second call from ending either of them twice.
    if (std::exchange(factory_started, false))
        xq_caching_pool_destroy(&factory);
    if (std::exchange(runtime_started, false))
        xq_shutdown();
}
