// The host's own name, and name lookup through the system. Lookups block.
#pragma once

#include <xq/array.hpp>
#include <xq/platform/address.hpp>
#include <xq/status.hpp>

inline constexpr std::size_t XQ_MAX_HOSTNAME = 128;

struct xq_hostent {
    /// The canonical name, NUL-terminated.
    std::array<char, XQ_MAX_HOSTNAME> name{};
    xq::fixed_vector<xq_in_addr, 16> addresses;
};

struct xq_addrinfo {
    /// NUL-terminated.
    std::array<char, XQ_MAX_HOSTNAME> canonical_name{};
    xq_sockaddr address;
};

/// NUL-terminated, fetched once; empty when the system does not tell.
xq_str xq_get_host_name();

/// The IPv4 addresses of a name; XQ_ERESOLVE when it has none.
[[nodiscard]] xq_status xq_gethostbyname(xq_str name, xq_hostent *out);

/// Fills the first `*count` records with port 0. A numeric address of either family is taken as it is; names are looked
/// up for IPv4 only.
[[nodiscard]] xq_status xq_getaddrinfo(int family, xq_str name, std::span<xq_addrinfo> records, std::size_t *count);
