// What a media transport tells about itself. It is a copy, and points at nothing of the transport's.
#pragma once

#include <xqmedia/transport/srtp_crypto.hpp>
#include <xqmedia/types.hpp>
#include <xqnath/ice/stream_transport.hpp>

#include <array>
#include <optional>

/// RTP and RTCP.
inline constexpr unsigned XQMEDIA_ICE_MAX_COMP = 2;

struct xqmedia_ice_transport_info {
    /// A component's valid pair; without one, the addresses are empty.
    struct pair {
        xq_ice_cand_type local_type = XQ_ICE_CAND_TYPE_HOST;
        xq_sockaddr local_addr;
        xq_ice_cand_type remote_type = XQ_ICE_CAND_TYPE_HOST;
        xq_sockaddr remote_addr;
    };

    /// Both sides speak ICE, and the checks have been started.
    bool active = false;
    xq_ice_sess_role role = XQ_ICE_SESS_ROLE_UNKNOWN;
    xq_ice_strans_state state = XQ_ICE_STRANS_STATE_NULL;
    unsigned comp_count = 0;
    std::array<pair, XQMEDIA_ICE_MAX_COMP> comp;
};

struct xqmedia_srtp_info {
    bool active = false;
    // In force; empty unless active.
    xqmedia_srtp_crypto rx_crypto;
    xqmedia_srtp_crypto tx_crypto;
    xqmedia_srtp_use use = XQMEDIA_SRTP_DISABLED;
    /// As the peer's last media line showed it: mandatory for "RTP/SAVP", optional for keys on "RTP/AVP".
    xqmedia_srtp_use peer_use = XQMEDIA_SRTP_DISABLED;
};

struct xqmedia_transport_info {
    /// The sockets are invalid where the transport does not own them itself.
    xqmedia_sock_info sock_info;
    // Where the last packets came from; empty while that is unknown.
    xq_sockaddr rtp_source;
    xq_sockaddr rtcp_source;

    // One entry for each such transport in the stack.
    std::optional<xqmedia_srtp_info> srtp;
    std::optional<xqmedia_ice_transport_info> ice;
};
