/*
 * Adds the command groups and then the single commands, stopping at the first failure.
 */
#include <app/cli/commands.hpp>

xq_status app_cli_setup_commands(xq_cli *cli)
{
    XQ_TRY(app_cli_add_call_group(cli));
    XQ_TRY(app_cli_add_im_group(cli));
    XQ_TRY(app_cli_add_acc_group(cli));
    XQ_TRY(app_cli_add_audio_group(cli));
    XQ_TRY(app_cli_add_stat_group(cli));
    return app_cli_add_single_cmds(cli);
}
