// SIP over one UDP socket, which serves every destination of its family.
#pragma once

#include <xqsip/transport/transport.hpp>

/// Starts a transport of type UDP or UDP6 on a bound socket, with `read_count` reads outstanding. On success it owns
/// the socket, and holds a reference of its own until it is shut down: `out`, which may be null, gets none.
[[nodiscard]] xq_status xqsip_udp_transport_attach(xqsip_tpmgr *manager, xqsip_transport_type type, xq_sock sock,
                                                   const xqsip_host_port &published, unsigned read_count,
                                                   xqsip_transport **out);
