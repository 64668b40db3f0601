// The group "stat": the phone's state and its settings.
#include <app/actions/status.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>
#include <xqsua/xqsua.hpp>

namespace app::cli {
namespace {

// The invocation is ignored, since xqsua_dump takes no front to write to.
template <bool Detail>
void dump(const invocation &)
{
    xqsua_dump(Detail);
}

void save(const invocation &user)
{
    save_settings(user, user.text(1));
}

constexpr xq_str file_argument = "<ARG name='output_file' type='string' desc='Output filename'/>";

// show_settings takes just a front and can stand here directly, while save_settings needs save to
// fetch the file name. As these rows run through dispatch, even the settings can be shown or
// written only while the library is running.
constexpr command commands[] = {
    {5001, "dump_stat", "ds", "Dump status", run<dump<false>>},
    {5002, "dump_detail", "dd", "Dump detail status", run<dump<true>>},
    {5003, "dump_conf", "dc", "Dump configuration to screen", run<show_settings>},
    {5004, "write_setting", "f", "Write current configuration file", run<save>, {file_argument}},
};

constexpr command_group group{500, "stat", "Status and config commands", commands};

xq_status app_cli_stat_cmd(const xq_cli_cmd_val &line)
{
    return dispatch(group, line);
}

} // namespace
} // namespace app::cli

xq_status app_cli_add_stat_group(xq_cli *cli)
{
    return add_group(cli, app::cli::group, app::cli::app_cli_stat_cmd);
}
