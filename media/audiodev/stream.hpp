// An open sound device. One thread of the stream's own makes all callbacks, so capture and playback never overlap.
#pragma once

#include <audiodev/device.hpp>
#include <xqmedia/audio/frame.hpp>

struct xqmedia_aud_stream;

// For a format other than PCM the frames are xqmedia_frame_ext. Any result but success ends the stream's thread.
/// Takes a recorded frame.
using xqmedia_aud_rec_cb = xq_status (*)(void *user_data, xqmedia_frame *frame);
/// Fills a frame to be played; type none plays silence.
using xqmedia_aud_play_cb = xq_status (*)(void *user_data, xqmedia_frame *frame);

/// Opens the devices, paused. A negative device index means the default device of that direction.
[[nodiscard]] xq_status xqmedia_aud_stream_create(const xqmedia_aud_param &param, xqmedia_aud_rec_cb rec_cb,
                                                  xqmedia_aud_play_cb play_cb, void *user_data,
                                                  xqmedia_aud_stream **out);

// These may be called from any thread.
[[nodiscard]] xq_status xqmedia_aud_stream_get_param(xqmedia_aud_stream *stream, xqmedia_aud_param *out);
/// XQMEDIA_EAUD_INVCAP for what the stream does not have, here and in set_cap.
[[nodiscard]] xq_status xqmedia_aud_stream_get_cap(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int *value);
xq_status xqmedia_aud_stream_set_cap(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int value);
[[nodiscard]] xq_status xqmedia_aud_stream_start(xqmedia_aud_stream *stream);
/// A callback that is under way may still finish afterwards.
xq_status xqmedia_aud_stream_stop(xqmedia_aud_stream *stream);

/// Waits for the stream's thread, so it is not for a callback to call.
xq_status xqmedia_aud_stream_destroy(xqmedia_aud_stream *stream);
