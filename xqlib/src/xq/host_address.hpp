// Which of the host's addresses to show to others. Every address found has port 0.
#pragma once

#include <xq/platform/address.hpp>
#include <xq/status.hpp>

/// A block of addresses: those of its family whose first `bits` bits are the prefix's.
struct xq_address_range {
    int family = XQ_AF_UNSPEC;
    xq_in6_addr prefix{};
    unsigned bits = 0;
};

bool xq_address_range_holds(const xq_address_range &range, const xq_sockaddr &address);

/// The best of the host name's address, the default route's and the interfaces'; loopback when there is none.
[[nodiscard]] xq_status xq_get_host_ip(int family, xq_sockaddr *out);

/// The local address that the system would send from. Nothing is sent. Without `allow_resolve` a destination that is a
/// name stands for the default route. `resolved_destination` may be null.
[[nodiscard]] xq_status xq_get_interface_for_dest(int family, xq_str destination, xq_sockaddr *local,
                                                  bool allow_resolve, xq_sockaddr *resolved_destination);

/// Fills the first `*count` addresses with the first one of each interface that is up, loopback aside.
/// XQ_ENOTFOUND when there is none.
[[nodiscard]] xq_status xq_enum_ip_interface(int family, std::span<xq_sockaddr> addresses, std::size_t *count);
