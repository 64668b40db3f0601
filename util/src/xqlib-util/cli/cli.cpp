#include <xqlib-util/cli/cli_internal.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>

namespace {

constexpr unsigned table_size = 63;

constexpr std::int32_t log_command_id = 30000;

constexpr xq_str builtin_commands[] = {
    "<CMD name='log' id='30000' desc='Change log level'><ARG name='level' type='int' desc='Log level'/></CMD>",
    "<CMD name='exit' id='30001' desc='Exit session'/>",
};

xq_status set_log_level(xq_cli_sess *sess, xq_str level)
{
    if (!level.empty() && !xq::is_digit(level[0]))
        return XQ_CLI_EINVARG;
    sess->log_level = xq_str_to_long(level);
    return XQ_SUCCESS;
}

xq_status xq_cli_builtin_cmd_handler(const xq_cli_cmd_val &line)
{
    if (line.command->id == log_command_id)
        return set_log_level(line.sess, line.argv[1]);

    xq_cli_sess_end(line.sess);
    return XQ_CLI_EEXIT;
}

void add_builtin_commands(xq_cli *cli)
{
    for (std::size_t i = 0; i < std::size(builtin_commands); ++i)
        if (xq_cli_add_cmd_from_xml(cli, nullptr, builtin_commands[i], xq_cli_builtin_cmd_handler, nullptr, nullptr))
            XQ_LOG(3, xq::cli::log_sender, "Failed to add command #%zu", i);
}

void write_to(xq_cli_front_end *front_end, int level, xq_str text)
{
    if (front_end->op && front_end->op->on_write_log)
        front_end->op->on_write_log(front_end, level, text);
}

} // namespace

void xq_cli_cfg_default(xq_cli_cfg *cfg)
{
    *cfg = {};
}

xq_status xq_cli_create(const xq_cli_cfg *cfg, xq_cli **out)
{
    if (!cfg || !cfg->factory || !out)
        return XQ_EINVAL;

    xq::owned_pool pool{xq_pool_create(cfg->factory, "cli", 1024, 512)};
    if (!pool)
        return XQ_ENOMEM;

    auto *cli = xq::pool_new<xq_cli>(pool.get());
    cli->cfg = *cfg;
    cli->names = xq_hash_create(pool.get(), table_size);
    cli->ids = xq_hash_create(pool.get(), table_size);
    XQ_TRY(xq_rwmutex_create(pool.get(), "cli", &cli->serving));
    cli->pool = pool.release();

    add_builtin_commands(cli);
    *out = cli;
    return XQ_SUCCESS;
}

void xq_cli_destroy(xq_cli *cli)
{
    if (!cli)
        return;

    xq_cli_quit_and_wait(cli);
    while (xq_cli_front_end *front_end = cli->front_ends.pop_front())
        if (front_end->op && front_end->op->on_destroy)
            front_end->op->on_destroy(front_end);

    xq_rwmutex_destroy(cli->serving);
    xq_mutex_destroy(&cli->front_ends_mutex);
    xq_pool_release(cli->pool);
}

const xq_cli_cfg *xq_cli_get_cfg(const xq_cli *cli)
{
    return &cli->cfg;
}

void xq_cli_register_front_end(xq_cli *cli, xq_cli_front_end *front_end)
{
    const xq::lock_guard guard{&cli->front_ends_mutex};
    cli->front_ends.push_back(front_end);
}

void xq_cli_quit(xq_cli *cli, xq_cli_sess *requester, bool restart)
{
    const xq::lock_guard guard{&cli->front_ends_mutex};
    if (cli->quitting.exchange(true))
        return;

    cli->restart = restart;
    for (xq_cli_front_end &front_end : cli->front_ends)
        if (front_end.op && front_end.op->on_quit)
            front_end.op->on_quit(&front_end, requester);
}

bool xq_cli_is_quitting(const xq_cli *cli)
{
    return cli->quitting;
}

bool xq_cli_is_restarting(const xq_cli *cli)
{
    const xq::lock_guard guard{&cli->front_ends_mutex};
    return cli->restart;
}

void xq_cli_quit_and_wait(xq_cli *cli)
{
    xq_cli_quit(cli, nullptr, false);
    const xq::write_guard no_line_is_served{cli->serving};
}

void xq_cli_write_log(xq_cli *cli, int level, xq_str text)
{
    const xq::lock_guard guard{&cli->front_ends_mutex};
    for (xq_cli_front_end &front_end : cli->front_ends)
        write_to(&front_end, level, text);
}

void xq_cli_sess_write_msg(xq_cli_sess *sess, xq_str text)
{
    write_to(sess->front_end, 0, text);
}

void xq_cli_sess_end(xq_cli_sess *sess)
{
    if (sess->op && sess->op->destroy)
        sess->op->destroy(sess);
}
