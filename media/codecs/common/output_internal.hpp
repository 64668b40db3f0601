// How the codecs describe the frames that they hand back.
#pragma once

#include <xqmedia/audio/frame.hpp>

namespace xqmedia::codecs {

/// Describes the first `size` bytes of the output's buffer as audio.
inline void set_audio(xqmedia_frame *output, std::size_t size, xq_timestamp timestamp)
{
    output->type = XQMEDIA_FRAME_TYPE_AUDIO;
    output->size = size;
    output->timestamp = timestamp;
}

/// Describes the output as nothing to send.
inline void set_nothing(xqmedia_frame *output, xq_timestamp timestamp)
{
    set_audio(output, 0, timestamp);
    output->type = XQMEDIA_FRAME_TYPE_NONE;
}

/// A frame that points into a received payload. It is only ever read.
inline xqmedia_frame coded_frame(xq::bytes data, xq_timestamp timestamp)
{
    return {XQMEDIA_FRAME_TYPE_AUDIO, const_cast<std::uint8_t *>(data.data()), data.size(), timestamp};
}

} // namespace xqmedia::codecs
