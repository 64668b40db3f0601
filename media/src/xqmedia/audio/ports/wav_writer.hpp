// A port that records the frames put into it in a WAV file. It has no lock. The file is complete only once the port has
// been destroyed.
#pragma once

#include <xqmedia/audio/port.hpp>

struct xq_pool;

enum xqmedia_wav_writer_option : unsigned {
    XQMEDIA_FILE_WRITE_PCM = 0,
    XQMEDIA_FILE_WRITE_ALAW = 1,
    XQMEDIA_FILE_WRITE_ULAW = 2,
};

/// The port takes 16-bit samples, whatever the file holds. A buffer size of 0 means 4000 bytes; a frame that is larger
/// than the buffer is refused with XQMEDIA_EFRMFILETOOBIG. The port is named after a copy of the file name.
[[nodiscard]] xq_status xqmedia_wav_writer_port_create(xq_pool *pool, const char *file_name, unsigned clock_rate,
                                                       unsigned channel_count, unsigned samples_per_frame,
                                                       unsigned bits_per_sample, unsigned options,
                                                       std::size_t buffer_size, xqmedia_port **out);
