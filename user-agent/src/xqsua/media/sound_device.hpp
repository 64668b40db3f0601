// The sound device. It is opened when the bridge first needs it, and closed again when it has been idle for a while.
#pragma once

#include <xqmedia/audio/ports/sound_port.hpp>

/// As both devices: no sound card, only a clock that drives the bridge.
inline constexpr xqmedia_aud_dev_index XQSUA_SND_NULL_DEV = -99;

/// Opens the devices now, at the first clock rate that they take, and uses them from then on.
xq_status xqsua_set_snd_dev(xqmedia_aud_dev_index capture, xqmedia_aud_dev_index playback);
xq_status xqsua_set_null_snd_dev();

/// From the open device, else from what has been kept. The first time it may open the device to ask.
xq_status xqsua_snd_get_setting(xqmedia_aud_dev_cap cap, int *value);
/// With `keep` it also holds whenever the device is opened again. XQMEDIA_EAUD_INVCAP for what cannot be set this way.
xq_status xqsua_snd_set_setting(xqmedia_aud_dev_cap cap, int value, bool keep);
