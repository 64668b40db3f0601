// Telling apart the two kinds of message that pass between a TURN client and its server, STUN and ChannelData (RFC
// 5766, section 11), and finding where each ends in a TCP stream.
#pragma once

#include <xq/bytes.hpp>

namespace xqnath {

/// The channel number and the length of the data.
inline constexpr std::size_t channel_header_size = 4;

/// A STUN message starts with two zero bits, and a channel number never does.
constexpr bool is_channel_data(std::uint8_t first_byte)
{
    return first_byte >= 0x40;
}

/// Cuts a stream, as it arrives in a read buffer, into whole messages.
class stream_framer {
public:
    stream_framer() = default;
    /// A message larger than the buffer can never be complete in it, and is skipped as it arrives.
    explicit stream_framer(std::size_t buffer_size) : buffer_size_{buffer_size} {}

    /// Takes the next whole message off the front of `unread`. When there is none it gives nothing, and what is left in
    /// `unread` must come again at the front of the next read.
    xq::mutable_bytes next(xq::mutable_bytes *unread);

private:
    std::size_t buffer_size_ = 0;
    std::size_t left_to_skip_ = 0;
};

} // namespace xqnath
