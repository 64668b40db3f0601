// The kinds of SIP transport. Only UDP and TCP are built; the others serve to look up names and ports.
#pragma once

#include <xq/str.hpp>

enum xqsip_transport_type {
    XQSIP_TRANSPORT_UNSPECIFIED = 0,
    XQSIP_TRANSPORT_UDP = 1,
    XQSIP_TRANSPORT_TCP = 2,
    XQSIP_TRANSPORT_TLS = 3,
    XQSIP_TRANSPORT_SCTP = 4,
    XQSIP_TRANSPORT_LOOP = 5,
    XQSIP_TRANSPORT_LOOP_DGRAM = 6,

    /// The bit that marks a type's IPv6 variant.
    XQSIP_TRANSPORT_IPV6 = 0x80,
    XQSIP_TRANSPORT_UDP6 = XQSIP_TRANSPORT_UDP | XQSIP_TRANSPORT_IPV6,
    XQSIP_TRANSPORT_TCP6 = XQSIP_TRANSPORT_TCP | XQSIP_TRANSPORT_IPV6,
    XQSIP_TRANSPORT_TLS6 = XQSIP_TRANSPORT_TLS | XQSIP_TRANSPORT_IPV6,
};

enum xqsip_transport_flag : unsigned {
    XQSIP_TRANSPORT_RELIABLE = 1,
    XQSIP_TRANSPORT_SECURE = 2,
    XQSIP_TRANSPORT_DATAGRAM = 4,
};

// A type that is not known counts as unspecified.
int xqsip_transport_get_default_port(xqsip_transport_type type);
unsigned xqsip_transport_get_flag(xqsip_transport_type type);
const char *xqsip_transport_get_type_name(xqsip_transport_type type);
const char *xqsip_transport_get_type_desc(xqsip_transport_type type);

/// The first type with that name, in any letter case, or with exactly those flags; unspecified when there is none.
xqsip_transport_type xqsip_transport_get_type_from_name(xq_str name);
xqsip_transport_type xqsip_transport_get_type_from_flag(unsigned flags);

/// XQ_AF_INET or XQ_AF_INET6.
int xqsip_transport_type_get_af(xqsip_transport_type type);

namespace xqsip {

constexpr xqsip_transport_type ipv6_variant(xqsip_transport_type type)
{
    return static_cast<xqsip_transport_type>(type | XQSIP_TRANSPORT_IPV6);
}

} // namespace xqsip
