// The tones in the conference bridge: ring, ringback and those of --play-tone.
//
// Ring and ringback each sound for as long as any call wants them. Any thread may start and stop them.
#pragma once

#include <xqsua/xqsua.hpp>

namespace app {

[[nodiscard]] xq_status create_play_tones();
[[nodiscard]] xq_status create_ring_tones();
/// Takes out of the bridge whatever was added. Starting a tone does nothing from then on.
void destroy_tones();

} // namespace app

void app_ring_start(xqsua_call_id call);
void app_ringback_start(xqsua_call_id call);
/// Both of them.
void app_ring_stop(xqsua_call_id call);
