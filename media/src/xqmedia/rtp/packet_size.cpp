/*
 * Derives packet limits from a codec's highest bit rate and frame time, without state: the frame
 * count is payload capacity over frame size.
 */
#include <xqmedia/rtp/packet_size.hpp>

#include <xqmedia/rtp/rtp_session.hpp>

#include <algorithm>

namespace {

constexpr std::uint64_t max_packet_ms = 200;
/// Leaves room for SRTP's tag in a transport's largest packet.
constexpr std::uint64_t max_packet_size = 1480;

constexpr std::uint64_t bit_milliseconds_per_byte_second = 8 * 1000;

} // namespace

std::size_t xqmedia_stream_payload_capacity(const xqmedia_codec_param &param)
{
    // At 64000 bit/s, 200 ms make 1600 bytes, so the size limit decides.
    return std::min(param.info.max_bps * max_packet_ms / bit_milliseconds_per_byte_second,
                    max_packet_size - XQMEDIA_RTP_HEADER_SIZE);
}

std::size_t xqmedia_stream_max_frame_size(const xqmedia_codec_param &param)
{
    const std::uint64_t scaled = std::uint64_t{param.info.max_bps} * param.info.frame_time_ms;
    // Rounds up: 12200 bit/s over 20 ms is 30.5 bytes, so 31.
    return (scaled + bit_milliseconds_per_byte_second - 1) / bit_milliseconds_per_byte_second;
}

std::uint8_t xqmedia_stream_fit_frames_per_packet(const xqmedia_codec_param &param, std::uint64_t wanted)
{
    const std::size_t frame_size = xqmedia_stream_max_frame_size(param);
    // Frame size is 0 when bit rate or frame time is.
    const std::size_t fitting = frame_size ? xqmedia_stream_payload_capacity(param) / frame_size : 0;
    // The floor of 1 also keeps the next clamp's bounds in order, which std::clamp requires.
    const std::size_t most = std::clamp<std::size_t>(fitting, 1, XQMEDIA_CODEC_MAX_FRAMES_PER_PACKET);
    return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(wanted, 1, most));
}
