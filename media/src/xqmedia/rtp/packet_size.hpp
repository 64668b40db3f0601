// How much of a codec's output one RTP packet holds: at most 200 ms, and at most 1480 bytes with the header.
#pragma once

#include <xqmedia/audio/codec.hpp>

/// In bytes, without the header.
std::size_t xqmedia_stream_payload_capacity(const xqmedia_codec_param &param);

/// The bytes of one frame at the codec's highest bit rate.
std::size_t xqmedia_stream_max_frame_size(const xqmedia_codec_param &param);

/// The wanted number of frames per packet, brought down to what a packet holds and a receiver parses; at least 1.
std::uint8_t xqmedia_stream_fit_frames_per_packet(const xqmedia_codec_param &param, std::uint64_t wanted);
