// STUN attributes in memory: those of RFC 5389, of RFC 3489 before it, of TURN (RFC 5766) and of ICE (RFC 5245).
#pragma once

#include <xq/array.hpp>
#include <xq/bytes.hpp>
#include <xq/pool.hpp>
#include <xq/sockaddr.hpp>

#include <array>
#include <cstdint>

/// A decoded attribute may have any other value too.
enum xq_stun_attr_type : std::uint16_t {
    XQ_STUN_ATTR_MAPPED_ADDRESS = 0x0001,
    XQ_STUN_ATTR_RESPONSE_ADDRESS = 0x0002,
    XQ_STUN_ATTR_CHANGE_REQUEST = 0x0003,
    XQ_STUN_ATTR_SOURCE_ADDRESS = 0x0004,
    XQ_STUN_ATTR_CHANGED_ADDRESS = 0x0005,
    XQ_STUN_ATTR_USERNAME = 0x0006,
    XQ_STUN_ATTR_PASSWORD = 0x0007,
    XQ_STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    XQ_STUN_ATTR_ERROR_CODE = 0x0009,
    XQ_STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
    XQ_STUN_ATTR_REFLECTED_FROM = 0x000B,
    XQ_STUN_ATTR_CHANNEL_NUMBER = 0x000C,
    XQ_STUN_ATTR_LIFETIME = 0x000D,
    XQ_STUN_ATTR_MAGIC_COOKIE = 0x000F,
    XQ_STUN_ATTR_BANDWIDTH = 0x0010,
    XQ_STUN_ATTR_XOR_PEER_ADDRESS = 0x0012,
    XQ_STUN_ATTR_DATA = 0x0013,
    XQ_STUN_ATTR_REALM = 0x0014,
    XQ_STUN_ATTR_NONCE = 0x0015,
    XQ_STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
    XQ_STUN_ATTR_REQUESTED_ADDRESS_TYPE = 0x0017,
    XQ_STUN_ATTR_EVEN_PORT = 0x0018,
    XQ_STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,
    XQ_STUN_ATTR_DONT_FRAGMENT = 0x001A,
    XQ_STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    XQ_STUN_ATTR_TIMER_VAL = 0x0021,
    XQ_STUN_ATTR_RESERVATION_TOKEN = 0x0022,
    XQ_STUN_ATTR_XOR_REFLECTED_FROM = 0x0023,
    XQ_STUN_ATTR_PRIORITY = 0x0024,
    XQ_STUN_ATTR_USE_CANDIDATE = 0x0025,
    XQ_STUN_ATTR_ICMP = 0x0030,
    XQ_STUN_ATTR_SOFTWARE = 0x8022,
    XQ_STUN_ATTR_ALTERNATE_SERVER = 0x8023,
    XQ_STUN_ATTR_REFRESH_INTERVAL = 0x8024,
    XQ_STUN_ATTR_FINGERPRINT = 0x8028,
    XQ_STUN_ATTR_ICE_CONTROLLED = 0x8029,
    XQ_STUN_ATTR_ICE_CONTROLLING = 0x802A,
};

/// Which of the records below holds an attribute's value.
enum class xq_stun_attr_family : std::uint8_t {
    address,
    string,
    msgint,
    errcode,
    unknown_list,
    uint32,
    uint64,
    binary,
    empty,
};

/// What every attribute record derives from.
struct xq_stun_attr_hdr {
    xq_stun_attr_type type{};
    /// Of the value, without its padding.
    std::uint16_t length = 0;
    xq_stun_attr_family family = xq_stun_attr_family::empty;
};

struct xq_stun_sockaddr_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::address;
    /// Whether the address is masked on the wire. In memory it never is.
    bool xor_ed = false;
    xq_sockaddr address;
};

struct xq_stun_string_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::string;
    xq_str value;
};

struct xq_stun_msgint_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::msgint;
    std::array<std::uint8_t, 20> hmac{};
};

struct xq_stun_errcode_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::errcode;
    int code = 0;
    xq_str reason;
};

/// UNKNOWN-ATTRIBUTES. An attribute that is itself unknown is a binary one.
struct xq_stun_unknown_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::unknown_list;
    xq::fixed_vector<std::uint16_t, 16> types;
};

struct xq_stun_uint_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::uint32;
    std::uint32_t value = 0;
};

struct xq_stun_uint64_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::uint64;
    std::uint64_t value = 0;
};

struct xq_stun_binary_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::binary;
    xq::bytes data;
};

struct xq_stun_empty_attr : xq_stun_attr_hdr {
    static constexpr auto record_family = xq_stun_attr_family::empty;
};

/// What the library knows of an attribute type.
struct xq_stun_attr_desc {
    xq_stun_attr_type type;
    const char *name;
    xq_stun_attr_family family;
    bool xor_ed = false;
};

/// Null for an unknown type.
const xq_stun_attr_desc *xq_stun_find_attr_desc(std::uint16_t type);

/// "???" for an unknown type.
const char *xq_stun_get_attr_name(std::uint16_t type);

/// A deep copy. Null for an unknown type whose record is not a binary one.
xq_stun_attr_hdr *xq_stun_attr_clone(xq_pool *pool, const xq_stun_attr_hdr &attr);

namespace xqnath {

/// A `Record` in the pool, whose other members are initialised from `values`.
template <class Record, class... Values>
[[nodiscard]] Record *new_attr(xq_pool *pool, xq_stun_attr_type type, std::size_t length, Values... values)
{
    const xq_stun_attr_hdr header{type, static_cast<std::uint16_t>(length), Record::record_family};
    return xq::pool_new<Record>(pool, header, values...);
}

/// Calls `visitor` with the attribute as the record that it is.
template <class Visitor>
decltype(auto) visit_attr(const xq_stun_attr_hdr &attr, Visitor &&visitor)
{
    switch (attr.family) {
    case xq_stun_attr_family::address:
        return visitor(static_cast<const xq_stun_sockaddr_attr &>(attr));
    case xq_stun_attr_family::string:
        return visitor(static_cast<const xq_stun_string_attr &>(attr));
    case xq_stun_attr_family::msgint:
        return visitor(static_cast<const xq_stun_msgint_attr &>(attr));
    case xq_stun_attr_family::errcode:
        return visitor(static_cast<const xq_stun_errcode_attr &>(attr));
    case xq_stun_attr_family::unknown_list:
        return visitor(static_cast<const xq_stun_unknown_attr &>(attr));
    case xq_stun_attr_family::uint32:
        return visitor(static_cast<const xq_stun_uint_attr &>(attr));
    case xq_stun_attr_family::uint64:
        return visitor(static_cast<const xq_stun_uint64_attr &>(attr));
    case xq_stun_attr_family::binary:
        return visitor(static_cast<const xq_stun_binary_attr &>(attr));
    case xq_stun_attr_family::empty:
        break;
    }
    return visitor(static_cast<const xq_stun_empty_attr &>(attr));
}

} // namespace xqnath
