// SIP over TCP: a listener that accepts connections and makes them on request, each one a transport.
#pragma once

#include <xq/qos.hpp>
#include <xqsip/transport/transport.hpp>

struct xqsip_tcp_transport_cfg {
    /// Its family decides between TCP and TCP6.
    xq_sockaddr bind_addr;
    /// Without a host, the bound address or else the host's own is published; without a port, the bound one.
    xqsip_host_port addr_name;
    /// Outstanding accepts, of which at most 16 are used.
    unsigned async_cnt = 1;
    xq_qos_type qos_type = XQ_QOS_TYPE_BEST_EFFORT;
    xq_qos_params qos_params;
    xq_sockopt_params sockopt_params;
};

/// Any address of the family, any port.
void xqsip_tcp_transport_cfg_default(xqsip_tcp_transport_cfg *cfg, int family);

/// Starts the listener of its type; XQSIP_ETYPEEXISTS when there is one. It always reuses its address, or it could not
/// be started again while old connections linger. `out` may be null.
[[nodiscard]] xq_status xqsip_tcp_transport_start(xqsip_tpmgr *manager, const xqsip_tcp_transport_cfg &cfg,
                                                  xqsip_tpfactory **out);
