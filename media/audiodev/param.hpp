// The settings of a sound-device stream, and the capabilities that name its optional ones.
#pragma once

#include <xq/status.hpp>
#include <xqmedia/audio/format.hpp>

/// From 0 a device, counted over all drivers; or one of the values below.
using xqmedia_aud_dev_index = std::int32_t;

inline constexpr xqmedia_aud_dev_index XQMEDIA_AUD_DEFAULT_CAPTURE_DEV = -1;
inline constexpr xqmedia_aud_dev_index XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV = -2;
inline constexpr xqmedia_aud_dev_index XQMEDIA_AUD_INVALID_DEV = -3;

inline constexpr int XQMEDIA_SND_DEFAULT_REC_LATENCY = 100;
inline constexpr int XQMEDIA_SND_DEFAULT_PLAY_LATENCY = 140;

enum xqmedia_aud_dev_cap : unsigned {
    XQMEDIA_AUD_DEV_CAP_EXT_FORMAT = 1,
    XQMEDIA_AUD_DEV_CAP_INPUT_LATENCY = 2,
    XQMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY = 4,
    XQMEDIA_AUD_DEV_CAP_INPUT_VOLUME = 8,
    XQMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME = 16,
    XQMEDIA_AUD_DEV_CAP_INPUT_METER = 32,
    XQMEDIA_AUD_DEV_CAP_OUTPUT_METER = 64,
    XQMEDIA_AUD_DEV_CAP_INPUT_ROUTE = 128,
    XQMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE = 256,
    XQMEDIA_AUD_DEV_CAP_EC = 512,
    XQMEDIA_AUD_DEV_CAP_EC_TAIL = 1024,
    XQMEDIA_AUD_DEV_CAP_VAD = 2048,
    XQMEDIA_AUD_DEV_CAP_CNG = 4096,
    XQMEDIA_AUD_DEV_CAP_PLC = 8192,
};

struct xqmedia_aud_dev_cap_text {
    const char *name;
    const char *description;
};

/// Null for anything but a single capability.
const xqmedia_aud_dev_cap_text *xqmedia_aud_dev_cap_name(xqmedia_aud_dev_cap cap);

struct xqmedia_aud_param {
    xqmedia_dir dir = XQMEDIA_DIR_NONE;
    xqmedia_aud_dev_index rec_id = 0;
    xqmedia_aud_dev_index play_id = 0;
    unsigned clock_rate = 0;
    unsigned channel_count = 0;
    unsigned samples_per_frame = 0;
    unsigned bits_per_sample = 0;

    /// The capabilities whose fields, below, are valid.
    unsigned flags = 0;
    xqmedia_format ext_format;
    int input_latency_ms = 0;
    int output_latency_ms = 0;
    /// In percent.
    int input_vol = 0;
    int output_vol = 0;
    int input_route = 0;
    int output_route = 0;
    int ec_enabled = 0;
    int ec_tail_ms = 0;
    int plc_enabled = 0;
    int cng_enabled = 0;
    int vad_enabled = 0;
};

// The accessors serve every capability that is a number, except the meters and voice-activity detection; the second
// form serves the extended format. Any other capability gives XQMEDIA_EAUD_INVCAP.

/// XQMEDIA_EAUD_INVCAP too when the field is not flagged as valid; it is cleared then.
xq_status xqmedia_aud_param_get_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, int *value);
xq_status xqmedia_aud_param_get_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, xqmedia_format *value);

/// Stores the value and flags it as valid.
xq_status xqmedia_aud_param_set_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, int value);
xq_status xqmedia_aud_param_set_cap(xqmedia_aud_param *param, xqmedia_aud_dev_cap cap, const xqmedia_format &value);
