// The group "audio": the conference bridge, volume and codecs.
#include <app/actions/audio.hpp>
#include <app/cli/choices.hpp>
#include <app/cli/command_table.hpp>
#include <app/cli/commands.hpp>

namespace app::cli {
namespace {

// The limit is the library's own maximum, so the list is not cut short.
void list_ports(const invocation &user)
{
    show_conf_ports(user, XQSUA_MAX_CONF_PORTS);
}

// Serves both connecting and disconnecting, with Action as the difference. Both ports must be
// whole numbers: "cc 1 x" gives XQ_CLI_EINVARG before Action is called.
template <auto Action>
xq_status link(const invocation &user)
{
    const std::optional<int> source = user.number(1);
    const std::optional<int> sink = user.number(2);
    return source && sink ? Action(user, *source, *sink) : XQ_CLI_EINVARG;
}

xq_status adjust(const front &user, const volume_control &control, xq_str level)
{
    // Read before the change. The new level is read back from the control rather than taken from
    // the text, so the message shows what is in effect.
    const float before = volume(control);
    if (!set_volume(control, level))
        return XQ_CLI_EINVARG;
    user.print("Adjust %s level: [%4.1fx] -> [%4.1fx]\n", control.name, before, volume(control));
    return XQ_SUCCESS;
}

xq_status adjust_volumes(const invocation &user)
{
    // Both or neither.
    if (!is_valid_level(user.text(1)) || !is_valid_level(user.text(2)))
        return XQ_CLI_EINVARG;
    // The microphone is argument 1 and the speaker argument 2. If the microphone fails here, the
    // speaker is left as it was.
    XQ_TRY(adjust(user, microphone, user.text(1)));
    return adjust(user, speaker, user.text(2));
}

// The codec stays text, which lets the choice "*" for all codecs through. Only the priority has to
// be a whole number.
xq_status prioritise(const invocation &user)
{
    const std::optional<int> priority = user.number(2);
    return priority ? set_codec_priority(user, user.text(1), *priority) : XQ_CLI_EINVARG;
}

constexpr xq_str volume_arguments = "<ARG name='mic_level' type='int' desc='Mic Level'/>"
                                    "<ARG name='speaker_port' type='int' desc='Speaker Level'/>";
constexpr xq_str priority_argument = "<ARG name='priority' type='int' desc='Codec Priority'/>";

// Rows are found by id, so their order is free, as 4006 before 4005 shows. The ids must differ
// within the group, since dispatch runs the first match.
constexpr command commands[] = {
    {4001, "list", "cl", "Show conference list", run<list_ports>},
    {4002, "conf_con", "cc", "Conference connect", run<link<connect_ports>>, {port_arguments}},
    {4003, "conf_dis", "cd", "Conference disconnect", run<link<disconnect_ports>>, {port_arguments}},
    {4004, "adjust_vol", "V", "Adjust volume", run<adjust_volumes>, {volume_arguments}},
    {4006, "speakertog", "", "Toggle audio output route", run<toggle_output_route>},
    {4005, "codec_prio", "Cp", "Arrange codec priorities", run<prioritise>, {codec_argument, priority_argument}},
};

constexpr command_group group{400, "audio", "Conference and Media commands", commands};

xq_status app_cli_audio_cmd(const xq_cli_cmd_val &line)
{
    return dispatch(group, line);
}

} // namespace
} // namespace app::cli

xq_status app_cli_add_audio_group(xq_cli *cli)
{
    return add_group(cli, app::cli::group, app::cli::app_cli_audio_cmd);
}
