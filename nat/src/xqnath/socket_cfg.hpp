// What STUN and TURN sockets have in common to configure.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/qos.hpp>
#include <xq/sockaddr.hpp>

struct xqnath_socket_cfg {
    /// The owner's lock, to share. Without one the socket makes its own.
    xq_group_lock *group_lock = nullptr;

    /// Without a family, any address and any port.
    xq_sockaddr bound_addr;
    /// How far above the bound port the socket may land; 0 for that port only.
    std::uint16_t port_range = 0;

    xq_qos_type qos_type = XQ_QOS_TYPE_BEST_EFFORT;
    xq_qos_params qos_params;
    bool qos_ignore_error = true;

    /// 0 leaves the system's size.
    unsigned so_rcvbuf_size = 0;
    unsigned so_sndbuf_size = 0;
};
