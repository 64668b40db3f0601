// Finds the servers of a destination as in RFC 3263: an address stands for itself, a name with a port is looked up as
// an A record and one without as an SRV record. Without a DNS resolver the system looks names up, which blocks.
#pragma once

#include <xqsip/transport/tx_data.hpp>

struct xq_dns_resolver;
struct xqsip_resolver;

/// A destination as a URI or a Via gives it.
struct xqsip_host_info {
    /// Of xqsip_transport_flag; they choose the type when that is unspecified.
    unsigned flag = 0;
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    /// Port 0 is the type's default.
    xqsip_host_port addr;
};

/// With at least one address on success, and null on failure.
using xqsip_resolver_callback = void (*)(xq_status status, void *token, const xqsip_server_addresses *addresses);

[[nodiscard]] xq_status xqsip_resolver_create(xq_pool *pool, xqsip_resolver **out);
/// Destroys its DNS resolver too, whose pending queries are never reported.
void xqsip_resolver_destroy(xqsip_resolver *resolver);

/// Takes the DNS resolver over; to be called before the first resolution.
xq_status xqsip_resolver_set_resolver(xqsip_resolver *resolver, xq_dns_resolver *dns);
xq_dns_resolver *xqsip_resolver_get_resolver(const xqsip_resolver *resolver);

/// The callback runs once, before this returns or later on a polling thread. The pool must last until then.
void xqsip_resolve(xqsip_resolver *resolver, xq_pool *pool, const xqsip_host_info &target, void *token,
                   xqsip_resolver_callback callback);
