// Where a request goes next (RFC 3261 8.1.2 and 12.2.1.1), and where its response goes back to (18.2.2, RFC 3581).
#pragma once

#include <xqsip/endpoint/resolver.hpp>
#include <xqsip/transport/rx_data.hpp>

/// The host is in the pool. A sips Request-URI, which may be null, makes the destination secure too.
/// XQSIP_ENOROUTESET for a target that is neither sip nor sips.
[[nodiscard]] xq_status xqsip_get_dest_info(const xqsip_uri *target, const xqsip_uri *request_uri, xq_pool *pool,
                                            xqsip_host_info *out);

/// The destination of the first Route, else of the Request-URI. The message stays as it is.
[[nodiscard]] xq_status xqsip_get_request_dest(const xqsip_tx_data *request, xqsip_host_info *out);

/// The same, and readies the request for a strict router: that one's URI becomes the Request-URI, and the Request-URI
/// the last Route. An earlier rewrite is undone first.
[[nodiscard]] xq_status xqsip_process_route_set(xqsip_tx_data *request, xqsip_host_info *out);
/// Undoes that rewrite, if any.
void xqsip_restore_strict_route_set(xqsip_tx_data *request);

struct xqsip_response_addr {
    /// Set, without a reference, when the response must leave through the request's transport, to `addr`.
    xqsip_transport *transport = nullptr;
    xq_sockaddr addr;
    /// To be resolved otherwise.
    xqsip_host_info dst_host;
};

/// The host is in the pool. XQ_EINVAL for a response.
[[nodiscard]] xq_status xqsip_get_response_addr(xq_pool *pool, const xqsip_rx_data *request, xqsip_response_addr *out);
