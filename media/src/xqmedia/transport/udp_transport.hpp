// The plain media transport: one UDP socket for RTP and one for RTCP, on the media endpoint's I/O queue.
//
// RTP from anywhere but the remote address is held back. Once that address has been quiet for a second, or before it
// is first heard, 10 packets in a row of one RTP sender of the negotiated payload types make their source the remote
// address. RTCP is taken from anywhere, and 3 reports in a row move its address once it has been quiet for longer
// than a peer waits between its reports. STUN is dropped: without ICE nothing here answers it.
//
// Attaching twice and sending while detached are XQ_EINVALIDOP, a packet above XQMEDIA_MAX_MTU is XQ_ETOOBIG, and
// XQ_EBUSY means that the socket has not yet taken the earlier packets.
#pragma once

#include <xqmedia/transport/transport.hpp>

struct xqmedia_endpt;

/// Takes over two bound sockets, and closes them even when it fails (unless for a missing argument). A published RTP
/// address without a host gets the host's default address, and such an RTCP address that of RTP. `name` may be null;
/// the options are of xqmedia_transport_option.
[[nodiscard]] xq_status xqmedia_transport_udp_attach(xqmedia_endpt *endpt, const char *name,
                                                     const xqmedia_sock_info &sock_info, unsigned options,
                                                     xqmedia_transport **out);
