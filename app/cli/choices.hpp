// The arguments whose choices change as the phone runs: buddies, calls, accounts, conference ports and codecs.
#pragma once

#include <xqlib-util/cli/command.hpp>

namespace app::cli {

// ARG elements. Their ids are those that app_cli_get_choice answers to.

inline constexpr xq_str destination_argument =
    "<ARG name='buddy_id' type='choice' id='9901' validate='0' desc='Buddy Id'>"
    "<CHOICE value='-1' desc='All buddies'/>"
    "<CHOICE value='0' desc='Current dialog'/>"
    "</ARG>";
inline constexpr xq_str account_argument = "<ARG name='account_id' type='choice' id='9902' desc='Account Id'/>";
inline constexpr xq_str port_arguments =
    "<ARG name='source_port' type='choice' id='9903' desc='Source Port'/>"
    "<ARG name='destination_port' type='choice' id='9903' desc='Destination Port'/>";
inline constexpr xq_str codec_argument = "<ARG name='codec_id' type='choice' id='9904' desc='Codec Id'>"
                                         "<CHOICE value='*' desc='All codecs'/>"
                                         "</ARG>";
inline constexpr xq_str call_argument = "<ARG name='call_id' type='choice' id='9911' desc='Call Id'/>";
inline constexpr xq_str buddy_argument = "<ARG name='added_buddy_id' type='choice' id='9912' desc='Buddy ID'/>";

} // namespace app::cli

void app_cli_get_choice(xq_cli_dyn_choice_param *param);
