#include <xqlib-util/cli/console.hpp>

#include <xq/mutex.hpp>
#include <xq/platform/terminal.hpp>
#include <xq/pool.hpp>
#include <xq/thread.hpp>
#include <xqlib-util/cli/report_internal.hpp>

#include <cstdio>

using xq::platform::console_read;

namespace {

constexpr std::size_t pool_size = 256;

struct console_front_end : xq_cli_front_end {
    xq_cli_sess sess;
    xq::cli::report_style style;
    xq_str quit_command;

    /// Started for the first line. From then on it takes turns with the caller.
    xq_thread *input_thread = nullptr;
    xq_semaphore *next_line = nullptr;
    xq_semaphore *line_done = nullptr;
    /// Tells the thread to end, also while it waits for input.
    xq::platform::wake_signal stop;
};

void print(xq_str text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

xq::owned_pool scratch_pool(const console_front_end *console, const char *name)
{
    return xq::owned_pool{xq_pool_create(xq_cli_get_cfg(console->cli)->factory, name, pool_size, pool_size)};
}

void execute(console_front_end *console, std::string line)
{
    print("\r\n");
    const xq::owned_pool pool = scratch_pool(console, "handle_exec");
    xq_cli_exec_info info;
    const xq_status status = xq_cli_sess_exec(&console->sess, line, pool.get(), &info);

    // The console's session cannot end by itself, so it goes on after "exit" too.
    if (status == XQ_SUCCESS || status == XQ_CLI_EEXIT)
        print(console->style.prompt);
    else
        print(report_failure(status, info, console->style));
}

void show_hints(console_front_end *console, std::string line)
{
    const xq::owned_pool pool = scratch_pool(console, "handle_hint");
    xq_cli_cmd_val value;
    xq_cli_exec_info info;
    const xq_status status = xq_cli_sess_parse(&console->sess, line, &value, pool.get(), &info);

    const std::string report = status == XQ_SUCCESS && !info.hints.empty()
                                   ? report_hints(info, console->style)
                                   : report_failure(status, info, console->style);
    if (report.empty())
        print(console->style.prompt);
    else
        print("\r\n" + report);
}

/// Never the end of input: that switches to the terminal, or else gives the quit command.
console_read read_line(const console_front_end *console, std::string *line)
{
    for (;;) {
        const console_read result = xq::platform::read_console_line(line, XQ_CLI_CONSOLE_MAX_LINE, console->stop);
        if (result != console_read::end_of_input)
            return result;
        if (!xq::platform::reopen_console_input())
            break;
        print("Switched back to console from file redirection\n");
    }
    print("Cannot switch back to console from file redirection\n");
    *line = console->quit_command;
    return console_read::line;
}

/// False when the thread has been told to end instead.
bool serve_line(console_front_end *console)
{
    std::string line;
    const console_read result = read_line(console, &line);
    if (result == console_read::interrupted)
        return false;

    line.resize(xq_str_rtrim(line).size());
    if (result == console_read::too_long)
        print("\r\n" + report_failure(XQ_CLI_EINVARG, {}, console->style));
    else if (line.ends_with('?'))
        show_hints(console, line);
    else
        execute(console, line + '\n');
    return true;
}

int serve_lines(void *argument)
{
    auto *console = static_cast<console_front_end *>(argument);
    print(console->style.prompt);
    while (serve_line(console)) {
        xq_sem_post(console->line_done);
        xq_sem_wait(console->next_line);
    }
    return 0;
}

void xq_cli_console_write_log(xq_cli_front_end *front_end, int level, xq_str text)
{
    if (level < static_cast<console_front_end *>(front_end)->sess.log_level)
        print(text);
}

void xq_cli_console_on_quit(xq_cli_front_end *front_end, xq_cli_sess *)
{
    auto *console = static_cast<console_front_end *>(front_end);
    console->stop.raise();
    xq_sem_post(console->next_line);
    xq_sem_post(console->line_done);
}

/// Also for a front end that is half made.
void xq_cli_console_on_destroy(xq_cli_front_end *front_end)
{
    auto *console = static_cast<console_front_end *>(front_end);
    if (console->input_thread)
        xq_cli_console_on_quit(console, nullptr);
    xq_thread_join(console->input_thread);
    xq_thread_destroy(console->input_thread);
    xq_sem_destroy(console->next_line);
    xq_sem_destroy(console->line_done);
    console->stop.close();
    xq_pool_release(console->pool);
}

constexpr xq_cli_front_end_op console_operations{
    .on_write_log = xq_cli_console_write_log,
    .on_quit = xq_cli_console_on_quit,
    .on_destroy = xq_cli_console_on_destroy,
};

} // namespace

void xq_cli_console_cfg_default(xq_cli_console_cfg *cfg)
{
    *cfg = {};
}

xq_status xq_cli_console_create(xq_cli *cli, const xq_cli_console_cfg *cfg, xq_cli_sess **sess, xq_cli_front_end **out)
{
    if (!cli || !sess)
        return XQ_EINVAL;

    xq_pool *pool = xq_pool_create(xq_cli_get_cfg(cli)->factory, "console_fe", pool_size, pool_size);
    if (!pool)
        return XQ_ENOMEM;

    const xq_cli_console_cfg settings = cfg ? *cfg : xq_cli_console_cfg{};
    xq::owned<console_front_end, xq_cli_console_on_destroy> console{xq::pool_new<console_front_end>(pool)};
    console->type = XQ_CLI_CONSOLE_FRONT_END;
    console->cli = cli;
    console->op = &console_operations;
    console->pool = pool;
    console->sess.front_end = console.get();
    console->sess.log_level = settings.log_level;
    console->style = {xq_str_dup_nul(pool, settings.prompt.empty() ? ">>> " : settings.prompt), &xq_cli_hint::type};
    console->quit_command = xq_str_dup(pool, settings.quit_command);
    XQ_TRY(xq_sem_create(pool, "console_fe", 0, 1, &console->next_line));
    XQ_TRY(xq_sem_create(pool, "console_fe", 0, 1, &console->line_done));
    XQ_TRY(console->stop.open());

    *sess = &console->sess;
    if (out)
        *out = console.get();
    xq_cli_register_front_end(cli, console.release());
    return XQ_SUCCESS;
}

xq_status xq_cli_console_process(xq_cli_sess *sess)
{
    if (!sess || sess->front_end->type != XQ_CLI_CONSOLE_FRONT_END)
        return XQ_EINVAL;

    auto *console = static_cast<console_front_end *>(sess->front_end);
    if (xq_cli_is_quitting(console->cli))
        return XQ_CLI_EEXIT;

    if (console->input_thread)
        xq_sem_post(console->next_line);
    else
        XQ_TRY(xq_thread_create(console->pool, nullptr, serve_lines, console, XQ_THREAD_DEFAULT_STACK_SIZE, 0,
                                &console->input_thread));
    xq_sem_wait(console->line_done);
    return xq_cli_is_quitting(console->cli) ? XQ_CLI_EEXIT : XQ_SUCCESS;
}
