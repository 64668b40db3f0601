// A port that plays a WAV file of 16-bit PCM, A-law or mu-law, at the file's own rate and channel count.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;

enum xqmedia_wav_player_option : unsigned {
    /// At the end of the file the player stops, with XQ_EEOF and frames of type none.
    XQMEDIA_FILE_NO_LOOP = 1,
};

struct xqmedia_wav_player_info {
    xqmedia_format_id format_id = XQMEDIA_FORMAT_PCM;
    /// As stored in the file.
    unsigned payload_bits_per_sample = 0;
    /// From the first sample to the end of the file.
    std::uint64_t size_bytes = 0;
    std::uint64_t size_samples = 0;
};

/// A frame time of 0 means 20 ms, a buffer size of 0 4000 bytes; the buffer must hold more than one frame of the file.
/// XQ_ENOTFOUND for a missing file; XQMEDIA_ENOTVALIDWAVE, XQMEDIA_EWAVEUNSUPP or XQMEDIA_EWAVETOOSHORT for a bad one.
/// The port is named after a copy of the file name.
[[nodiscard]] xq_status xqmedia_wav_player_port_create(xq_pool *pool, const char *file_name, unsigned frame_time_ms,
                                                       unsigned options, std::size_t buffer_size, xqmedia_port **out);

/// XQ_EINVALIDOP for another kind of port.
xq_status xqmedia_wav_player_get_info(xqmedia_port *port, xqmedia_wav_player_info *out);

/// Goes on playing from a byte offset into the samples, also after the player has stopped. The player has a lock of its
/// own, so any thread may call this at any time, and so may the end-of-file callback.
xq_status xqmedia_wav_player_port_set_pos(xqmedia_port *port, std::uint32_t offset);

/// Runs inside get_frame, under the player's lock and usually the bridge's, once the last sample has been played. Any
/// result but success stops the player. It must not destroy the port.
using xqmedia_wav_player_eof_cb = xq_status (*)(xqmedia_port *port, void *user_data);

/// Its failures are negative: -XQ_EINVAL for no port, -XQ_EINVALIDOP for another kind.
xq_status xqmedia_wav_player_set_eof_cb(xqmedia_port *port, void *user_data, xqmedia_wav_player_eof_cb callback);
