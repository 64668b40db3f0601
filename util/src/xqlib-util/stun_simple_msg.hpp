// As much of the classic STUN message format (RFC 3489 11) as the simple client needs.
#pragma once

#include <xq/array.hpp>
#include <xq/bytes.hpp>
#include <xq/status.hpp>

#include <array>

inline constexpr std::size_t XQ_STUN_SIMPLE_HEADER_SIZE = 20;
inline constexpr std::size_t XQ_STUN_SIMPLE_MAX_ATTRS = 16;

enum class xq_stun_simple_msg_type : std::uint16_t {
    binding_request = 0x0001,
    shared_secret_request = 0x0002,
    binding_response = 0x0101,
    shared_secret_response = 0x0102,
    binding_error_response = 0x0111,
    shared_secret_error_response = 0x0112,
};

enum class xq_stun_simple_attr_type : std::uint16_t {
    mapped_address = 1,
    error_code = 9,
    /// The last one of RFC 3489.
    reflected_from = 11,
    xor_mapped_address = 32,
};

/// The transaction id, as four words in host byte order.
using xq_stun_simple_id = std::array<std::uint32_t, 4>;

struct xq_stun_simple_attr {
    xq_stun_simple_attr_type type{};
    /// Points into the parsed packet.
    xq::bytes value;
};

struct xq_stun_simple_msg {
    xq_stun_simple_msg_type type{};
    xq_stun_simple_id id{};
    /// In order; any further ones are checked and dropped.
    xq::fixed_vector<xq_stun_simple_attr, XQ_STUN_SIMPLE_MAX_ATTRS> attributes;
};

/// A Binding request without attributes.
std::array<std::uint8_t, XQ_STUN_SIMPLE_HEADER_SIZE> xq_stun_simple_create_msg(const xq_stun_simple_id &id);

/// Fails with XQLIB_UTIL_ESTUNINMSGTYPE, XQLIB_UTIL_ESTUNINMSGLEN or XQLIB_UTIL_ESTUNINATTRLEN.
[[nodiscard]] xq_status xq_stun_simple_parse_msg(xq::bytes packet, xq_stun_simple_msg *message);

/// The first attribute of the type, or null.
const xq_stun_simple_attr *xq_stun_simple_find_attr(const xq_stun_simple_msg &message, xq_stun_simple_attr_type type);
