// Any bytes can be typed into a telnet session, and any text parsed and executed as a line.
#include <util/tests/cli/sample_commands.hpp>
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xqlib-util/cli/telnet/terminal_internal.hpp>

#include <cstdlib>

namespace {

// Backs both the command line and the pool of each executed line, so create_cli must have
// initialised it before execute runs.
xq_caching_pool factory;

xq_cli *create_cli()
{
    xq_log_set_level(0);
    xq_caching_pool_init(&factory, nullptr, 0);

    const xq_cli_cfg cfg{.factory = &factory};
    xq_cli *cli = nullptr;
    if (xq_cli_create(&cfg, &cli) ||
        xq_cli_add_cmd_from_xml(cli, nullptr, xq::test::sample_commands, xq::test::reply_with_summary, nullptr,
                                xq::test::provide_lamps))
        std::abort();
    return cli;
}

// The terminal is made anew for each input, so half-typed keys do not carry over into the next
// one.
void type(xq_cli_sess *sess, xq::bytes keys)
{
    xq::cli::telnet::output unconnected;
    xq::cli::telnet::terminal terminal{sess, "> ", unconnected};
    terminal.greet();
    for (const std::uint8_t key : keys)
        terminal.receive(key);
}

void execute(xq_cli_sess *sess, std::string line)
{
    const xq::owned_pool pool{xq_pool_create(&factory, "fuzz", 1000, 1000)};
    xq_cli_exec_info info;
    const xq_status status = xq_cli_sess_exec(sess, line, pool.get(), &info);
    // The position may equal the length, just past the last character: for a line of 3 characters,
    // 0 to 3 pass and 4 aborts.
    if (info.error_position < 0 || static_cast<std::size_t>(info.error_position) > line.size())
        std::abort();
    xq::cli::report_failure(status, info, {"> ", &xq_cli_hint::type});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Built once, on the first input, and kept for the whole run; only the session is new each
    // time.
    static xq_cli_front_end front_end{.cli = create_cli()};
    xq_cli_sess sess{.front_end = &front_end};
    type(&sess, {data, size});
    execute(&sess, std::string{xq::as_str({data, size})});
    return 0;
}
