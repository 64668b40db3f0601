/*
 * Turns a table of commands into the XML that the interface parses lines by, and runs the row that
 * a parsed line names. The ids written by add_group are the ones dispatch compares later, so both
 * must be given the same group. The handler receives an invocation, whose output goes back to the
 * session the line came from.
 */
#include <app/cli/command_table.hpp>

#include <app/cli/choices.hpp>
#include <xq/text_writer.hpp>
#include <xqsua/xqsua.hpp>

namespace app::cli {
namespace {

void write_to_session(void *sess, xq_str text)
{
    xq_cli_sess_write_msg(static_cast<xq_cli_sess *>(sess), text);
}

void describe(xq::text_writer &xml, const command &row)
{
    // The texts are not escaped, so an apostrophe in one would end its attribute early.
    xml.printf("<CMD name='%s' id='%d' sc='%s' desc='%s'>", row.name, row.id, row.shortcut, row.description);
    for (const xq_str argument : row.arguments)
        xml << argument;
    xml << "</CMD>";
}

} // namespace

invocation::invocation(const xq_cli_cmd_val &parsed)
    : front{.log_sender = cli::log_sender, .write = write_to_session, .context = parsed.sess}, line{parsed}
{}

xq_status add_group(xq_cli *cli, const command_group &group, xq_cli_cmd_handler handler)
{
    xq::text_buffer<8000> xml;
    xml.printf("<CMD name='%s' id='%d' desc='%s'>", group.name, group.id, group.description);
    for (const command &row : group.commands)
        describe(xml, row);
    xml << "</CMD>";
    return xq_cli_add_cmd_from_xml(cli, nullptr, xml.str(), handler, nullptr, app_cli_get_choice);
}

xq_status dispatch(const command_group &group, const xq_cli_cmd_val &line)
{
    if (xqsua_get_state() != XQSUA_STATE_RUNNING)
        return XQ_EINVALIDOP;
    for (const command &row : group.commands)
        if (row.id == line.command->id)
            return row.handler(invocation{line});
    // A line whose id matches no row does nothing and succeeds.
    return XQ_SUCCESS;
}

} // namespace app::cli
