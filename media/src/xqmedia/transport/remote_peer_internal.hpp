// Where a transport sends to. The addresses start as SDP gave them, and follow a peer whose packets keep coming from
// somewhere else, as they do from behind a NAT. Nothing authenticates that peer. There is no lock.
#pragma once

#include <xq/sockaddr.hpp>

namespace xqmedia {

struct remote_peer {
    enum class source_verdict { expected, stranger, switched };

    remote_peer() = default;
    remote_peer(const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp);

    /// Switches after 10 packets in a row from elsewhere. While no RTCP source is known, RTCP moves along.
    source_verdict follow_rtp(const xq_sockaddr &source, const char *log_sender);
    /// Switches after 3.
    source_verdict follow_rtcp(const xq_sockaddr &source, const char *log_sender);

    bool rtcp_source_known() const { return rtcp_source.family() != XQ_AF_UNSPEC; }

    xq_sockaddr rtp;
    xq_sockaddr rtcp;
    // Of the last packets: the transport's to keep up to date.
    xq_sockaddr rtp_source;
    xq_sockaddr rtcp_source;
    // Packets in a row from elsewhere.
    unsigned rtp_strangers = 0;
    unsigned rtcp_strangers = 0;
};

} // namespace xqmedia
