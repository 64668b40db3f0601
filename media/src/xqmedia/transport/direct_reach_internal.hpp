// Whether a peer could have sent to us without a NAT in between, which decides how far the address of its
// description is trusted.
#pragma once

#include <xq/sockaddr.hpp>

#include <span>

namespace xqmedia {

/// Whether a peer at `address` could have sent to us without a NAT in between: a globally routable address, or one on
/// a network of `own` interfaces (loopback always counts). A private one from elsewhere may be another host's.
bool could_reach_directly(const xq_sockaddr &address, std::span<const xq_sockaddr> own);

/// The same, with this host's interfaces.
bool could_reach_us_directly(const xq_sockaddr &address);

} // namespace xqmedia
