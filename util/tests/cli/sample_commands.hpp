// A small tree with every kind of command and argument, for the tests and the fuzz target.
#pragma once

#include <xq/pool.hpp>
#include <xqlib-util/cli/cli.hpp>

#include <string>

namespace xq::test {

inline constexpr xq_str sample_commands = R"(
<CMD name='lamp' id='10' desc='Lighting'>
  <CMD name='dim' id='11' sc='ld, dd' desc='Dim a lamp'>
    <ARG name='lamp' id='1' type='choice' desc='Which'><CHOICE value='all' desc='Every lamp'/></ARG>
    <ARG name='percent' type='int' desc='How far'/>
  </CMD>
  <CMD name='dimmer' id='12' sc='dq' desc='Dim them a little'/>
  <cmd NAME='label' id='13' desc='Name a lamp'>
    <ARG name='lamp' id='1' type='choice' validate='0' desc='Which'/>
    <ARG name='text' type='string' optional='1' desc='Its name'/>
  </cmd>
  <CMD name='scene' id='14' desc='Set the first eight'>
    <ARG name='a'/><ARG name='b'/><ARG name='c'/><ARG name='d'/>
    <ARG name='e'/><ARG name='f'/><ARG name='g' optional='1'/><ARG name='h' optional='1'/>
  </CMD>
</CMD>)";

/// Lamp 1 and lamps 10 to 39.
inline void provide_lamps(xq_cli_dyn_choice_param *param)
{
    for (int lamp = 1; lamp < 40 && param->choices.size() < param->max_count; lamp = lamp == 1 ? 10 : lamp + 1)
        param->choices.push_back({xq_str_dup(param->pool, std::to_string(lamp)), "A lamp"});
}

/// The command's full name and its arguments, as "dim|all|50".
inline std::string summary(const xq_cli_cmd_val &line)
{
    std::string text{line.command->name};
    for (std::size_t i = 1; i < line.argc; ++i)
        text.append("|").append(line.argv[i].view());
    return text;
}

/// Replies with the summary in brackets.
inline xq_status reply_with_summary(const xq_cli_cmd_val &line)
{
    xq_cli_sess_write_msg(line.sess, "(" + summary(line) + ")\n");
    return XQ_SUCCESS;
}

} // namespace xq::test
