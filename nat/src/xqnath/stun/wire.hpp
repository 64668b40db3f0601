// STUN messages as packets (RFC 5389, sections 6 and 15): recognising, decoding and encoding them.
#pragma once

#include <xqnath/stun/message.hpp>

inline constexpr std::size_t XQ_STUN_HEADER_SIZE = 20;
inline constexpr std::size_t XQ_STUN_ATTR_HEADER_SIZE = 4;
/// The largest message that a STUN session sends.
inline constexpr std::size_t XQ_STUN_MAX_PKT_LEN = 800;

enum xq_stun_decode_option : unsigned {
    /// The packet is a whole datagram, so nothing may follow the message.
    XQ_STUN_IS_DATAGRAM = 0x1,
    /// Run xq_stun_msg_check before decoding.
    XQ_STUN_CHECK_PACKET = 0x2,
    /// For a STUN session: take the message as authentic.
    XQ_STUN_NO_AUTHENTICATE = 0x4,
    XQ_STUN_NO_FINGERPRINT_CHECK = 0x8,
};

/// Tells a STUN message from other traffic on the same port by its header and its FINGERPRINT, without decoding it.
[[nodiscard]] xq_status xq_stun_msg_check(xq::bytes packet, unsigned options);

/// The message keeps nothing of the packet. When a request is refused, `*error_response` is the answer to send back.
/// `parsed_length` and `error_response` may be null.
[[nodiscard]] xq_status xq_stun_msg_decode(xq_pool *pool, xq::bytes packet, unsigned options, xq_stun_msg **out,
                                           std::size_t *parsed_length, xq_stun_msg **error_response);

/// Also stores the message's length and the values of its MESSAGE-INTEGRITY, which needs a `key`, and FINGERPRINT.
/// Those two must come last, in that order. `*packet` is the part of the buffer that was written.
[[nodiscard]] xq_status xq_stun_msg_encode(xq_stun_msg *msg, xq::mutable_bytes buffer, xq_str key, xq::bytes *packet);

namespace xqnath {

/// Attribute values and TURN's ChannelData messages are padded to a multiple of this.
inline constexpr std::size_t wire_alignment = 4;

constexpr std::size_t padded(std::size_t length)
{
    return (length + wire_alignment - 1) / wire_alignment * wire_alignment;
}

/// Reads type, length, magic and transaction id, and leaves the attributes alone.
void read_header(xq::byte_reader &in, xq_stun_msg *msg);

/// The value of a MESSAGE-INTEGRITY that follows `signed_part`: a header, and the attributes before it.
std::array<std::uint8_t, 20> message_integrity(xq::bytes signed_part, xq_str key);

} // namespace xqnath
