// What the lifecycle needs of the media side. Each function is called under no lock.
#pragma once

#include <xqmedia/endpoint/endpoint.hpp>
#include <xqsua/core/media_config.hpp>

/// Copies the settings into the library's context, and makes the media endpoint, the codecs and the bridge.
[[nodiscard]] xq_status xqsua_media_subsys_init(const xqsua_media_config &config);

/// Starts the sound device's idle timer, and NAT type detection when there are STUN servers.
[[nodiscard]] xq_status xqsua_media_subsys_start();

/// Undoes as much as init has done, which may be nothing. The calls have ended, and the SIP endpoint is still there.
void xqsua_media_subsys_destroy();

/// Null before init.
xqmedia_endpt *xqsua_get_media_endpt();
