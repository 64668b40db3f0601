// Socket addresses, laid out as the kernel has them. <xq/sockaddr.hpp> has their helpers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

inline constexpr int XQ_AF_UNSPEC = 0;
inline constexpr int XQ_AF_INET = 2;
inline constexpr int XQ_AF_INET6 = 10;

/// In network byte order.
using xq_in_addr = std::uint32_t;
using xq_in6_addr = std::array<std::uint8_t, 16>;

struct xq_sockaddr_in {
    std::uint16_t family;
    /// In network byte order.
    std::uint16_t port;
    xq_in_addr addr;
    std::array<std::uint8_t, 8> zero;
};

struct xq_sockaddr_in6 {
    std::uint16_t family;
    /// In network byte order.
    std::uint16_t port;
    std::uint32_t flow_info;
    xq_in6_addr addr;
    std::uint32_t scope_id;
};

/// An address of either family with its port; by default all zero, with no family. Its length follows from its family,
/// so no function takes one.
union xq_sockaddr {
    xq_sockaddr_in6 ipv6{};
    xq_sockaddr_in ipv4;

    int family() const { return ipv4.family; }
};

constexpr std::uint16_t xq_htons(std::uint16_t value)
{
    return std::endian::native == std::endian::big ? value : __builtin_bswap16(value);
}

constexpr std::uint32_t xq_htonl(std::uint32_t value)
{
    return std::endian::native == std::endian::big ? value : __builtin_bswap32(value);
}

constexpr std::uint16_t xq_ntohs(std::uint16_t value)
{
    return xq_htons(value);
}

constexpr std::uint32_t xq_ntohl(std::uint32_t value)
{
    return xq_htonl(value);
}
