// Where and how a socket is bound: that of a SIP transport, or the RTP sockets of an account.
#pragma once

#include <xq/qos.hpp>
#include <xq/sock.hpp>

struct xqsua_transport_config {
    /// 0 is any port for SIP, and 4000 for RTP.
    std::uint16_t port = 0;
    /// For RTP: how far above `port` the sockets may lie; 0 for no limit.
    std::uint16_t port_range = 0;
    /// What peers are told. Empty to learn it from the STUN server or the host.
    xq_str public_addr;
    /// Empty for every interface.
    xq_str bound_addr;

    xq_qos_type qos_type = XQ_QOS_TYPE_BEST_EFFORT;
    xq_qos_params qos_params;
    xq_sockopt_params sockopt_params;
};

void xqsua_transport_config_default(xqsua_transport_config *config);
/// A copy whose texts and option values lie in the pool.
void xqsua_transport_config_dup(xq_pool *pool, xqsua_transport_config *copy, const xqsua_transport_config &source);
