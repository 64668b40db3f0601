// What kind of address a peer's is: whether it could have sent to us without a NAT in between, which decides how far
// the address of its description is trusted, and whether it lies in a block that many networks use at once.
#pragma once

#include <xq/host_address.hpp>
#include <xq/sockaddr.hpp>

#include <span>

namespace xqmedia {

/// The IPv4 address of an IPv4-mapped IPv6 one (RFC 4291 2.5.5.2), with its port; others as they are.
xq_sockaddr unmapped(const xq_sockaddr &address);

/// Whether an address is a loopback one (127.0.0.0/8, ::1); an IPv4-mapped IPv6 address counts as its IPv4 address.
bool is_loopback_address(const xq_sockaddr &address);

/// Whether an address lies in a block that many networks use at once (RFC 1918, RFC 6598, link-local, unique-local),
/// and whether two lie in the same one; an IPv4-mapped IPv6 address counts as its IPv4 address.
bool is_private_address(const xq_sockaddr &address);
bool same_private_block(const xq_sockaddr &a, const xq_sockaddr &b);

/// Whether a peer at `address` could have sent to us without a NAT in between: a globally routable address, or one in
/// a private block (RFC 1918, RFC 6598, link-local, unique-local) on one of `networks`; loopback always counts. An
/// IPv4-mapped IPv6 address is judged as its IPv4 address. Never: the unspecified address, this network (0.0.0.0/8),
/// the protocol assignments (192.0.0.0/24), the benchmarking block (198.18.0.0/15), the reserved block with the limited
/// broadcast (240.0.0.0/4), the documentation blocks (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32),
/// multicast (224.0.0.0/4, ff00::/8) and the broadcast address of one of `networks`: no peer sends from those.
bool could_reach_directly_on(const xq_sockaddr &address, std::span<const xq_address_range> networks);

/// The same, with each of `own` as a network of that one address only: without their prefixes, nothing more is known.
bool could_reach_directly(const xq_sockaddr &address, std::span<const xq_sockaddr> own);

/// The same, with the networks of this host's interfaces as the system last told them (xq_host_networks()).
bool could_reach_us_directly(const xq_sockaddr &address);

} // namespace xqmedia
