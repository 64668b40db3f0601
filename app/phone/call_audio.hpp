// Where a call's audio goes and comes from: the sound device, or the file, recorder, loop or conference of the options.
#pragma once

#include <xqsua/xqsua.hpp>

namespace app {

// Before there are calls, and in this order among the tones, which decides the numbers of their slots. Players and
// recorder go with the library.
[[nodiscard]] xq_status create_players();
[[nodiscard]] xq_status create_recorder();

/// With --auto-play-hangup, lets the next call hear the file from its start.
void rewind_player();

} // namespace app

/// Makes the connections for an audio line whose state has changed.
void app_on_call_audio_state(xqsua_call_id call, const xqsua_call_media_info &line);
