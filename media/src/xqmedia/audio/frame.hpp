// The frames that ports, codecs and sound devices hand to one another. A frame never owns its buffer.
#pragma once

#include <xq/bytes.hpp>
#include <xq/status.hpp>
#include <xq/time.hpp>

#include <cstdint>
#include <span>

namespace xqmedia {

/// 16-bit linear samples, interleaved when there are several channels.
using samples = std::span<const std::int16_t>;
using mutable_samples = std::span<std::int16_t>;

} // namespace xqmedia

enum xqmedia_frame_type : std::uint32_t {
    /// Nothing usable: silence, or a frame to skip.
    XQMEDIA_FRAME_TYPE_NONE,
    XQMEDIA_FRAME_TYPE_AUDIO,
    /// The frame is an xqmedia_frame_ext.
    XQMEDIA_FRAME_TYPE_EXTENDED,
};

struct xqmedia_frame {
    xqmedia_frame_type type = XQMEDIA_FRAME_TYPE_NONE;
    void *buf = nullptr;
    /// In bytes.
    std::size_t size = 0;
    /// In samples of one channel.
    xq_timestamp timestamp = 0;
    /// For a coded frame that starts inside its first byte: how many bits of that byte come before it. It must reach
    /// the codec's decode as the codec's parse set it.
    std::uint32_t bit_info = 0;

    // The buffer, seen either way.
    xq::mutable_bytes bytes() const { return {static_cast<std::uint8_t *>(buf), size}; }
    xqmedia::mutable_samples samples() const { return {static_cast<std::int16_t *>(buf), size / sizeof(std::int16_t)}; }
};

/// Carries payload other than PCM, as subframes. `buf` is null and `size` is the room for payload.
struct xqmedia_frame_ext : xqmedia_frame {
    /// The sum over the subframes.
    std::uint16_t samples_count = 0;
    std::uint16_t subframe_count = 0;
    /// The maker's memory for the subframes. They lie back to back, each a 16-bit length in bits and its bytes.
    xq::mutable_bytes storage;
};

/// Appends the first `bits` of the data, which stand for `samples` samples; 0 bits make a silent subframe.
/// XQ_ETOOBIG when the storage is full.
xq_status xqmedia_frame_ext_append_subframe(xqmedia_frame_ext *frame, xq::bytes data, unsigned bits, unsigned samples);

/// Copies the subframes' bytes, up to the first subframe that does not fit, and returns their number.
std::size_t xqmedia_frame_ext_copy_payload(const xqmedia_frame_ext &frame, xq::mutable_bytes destination);

namespace xqmedia {

/// An audio frame over the samples.
inline xqmedia_frame audio_frame(mutable_samples buffer, xq_timestamp timestamp = 0)
{
    return {
        .type = XQMEDIA_FRAME_TYPE_AUDIO, .buf = buffer.data(), .size = buffer.size_bytes(), .timestamp = timestamp};
}

} // namespace xqmedia
