// The media endpoint and the bridge, and the sound device's life, as the rest of the library needs them.
#pragma once

#include <xqmedia/audio/bridge/conference.hpp>
#include <xqmedia/endpoint/endpoint.hpp>

namespace xqsua {

// Set by init and cleared by destroy, and so read under no lock.
xqmedia_endpt *media_endpoint();
xqmedia_conf *bridge();

/// Opens the chosen devices unless they are open, and keeps them from being closed as idle. It logs a failure.
[[nodiscard]] xq_status ensure_sound_device();

/// Tells the idle check how to learn of calls, which lie above it. The function runs under the library's lock.
void set_call_probe(bool (*calls_need_sound)());

} // namespace xqsua

/// Starts the countdown to closing the sound device when there is no call and no connection.
void xqsua_snd_check_idle();
