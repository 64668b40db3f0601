/*
 * Checks the arguments of a transport call, then forwards it through the transport's op table, so
 * that callers need not know which kind they hold. Nothing here keeps state, takes a lock or
 * checks the order of calls; that is left to the implementation, whose status comes back
 * unchanged.
 */
#include <xqmedia/transport/transport.hpp>

#include <xqmedia/sdp/session.hpp>

namespace {

// False for a null description too, so callers that allow one test for null first. With two media
// lines, indexes 0 and 1 pass and 2 fails.
bool has_line(const xqmedia_sdp_session *sdp, unsigned media_index)
{
    return sdp && media_index < sdp->media.size();
}

} // namespace

xq_status xqmedia_transport_get_info(xqmedia_transport *transport, xqmedia_transport_info *info)
{
    if (!transport || !info)
        return XQ_EINVAL;
    *info = {};
    // The info has just been cleared, so an implementation sets only what it has: udp_get_info
    // leaves srtp and ice empty.
    return transport->op->get_info(transport, info);
}

xq_status xqmedia_transport_attach(xqmedia_transport *transport, const xq_sockaddr &remote_rtp,
                                   const xq_sockaddr &remote_rtcp, const xqmedia_transport_receiver &receiver)
{
    // Only the RTP address must have a family; the RTCP address may lack a host, so it goes on
    // unchecked.
    if (!transport || remote_rtp.family() == XQ_AF_UNSPEC)
        return XQ_EINVAL;
    return transport->op->attach(transport, remote_rtp, remote_rtcp, receiver);
}

void xqmedia_transport_detach(xqmedia_transport *transport)
{
    if (transport)
        transport->op->detach(transport);
}

xq_status xqmedia_transport_send_rtp(xqmedia_transport *transport, xq::bytes packet)
{
    // Size is judged further down: the UDP transport answers XQ_ETOOBIG above XQMEDIA_MAX_MTU.
    return transport ? transport->op->send_rtp(transport, packet) : XQ_EINVAL;
}

xq_status xqmedia_transport_send_rtcp(xqmedia_transport *transport, xq::bytes packet)
{
    return transport ? transport->op->send_rtcp(transport, packet) : XQ_EINVAL;
}

xq_status xqmedia_transport_send_rtcp2(xqmedia_transport *transport, const xq_sockaddr *destination, xq::bytes packet)
{
    return transport ? transport->op->send_rtcp2(transport, destination, packet) : XQ_EINVAL;
}

xq_status xqmedia_transport_media_create(xqmedia_transport *transport, xq_pool *pool, unsigned options,
                                         const xqmedia_sdp_session *remote, unsigned media_index)
{
    // Without a remote offer there is nothing to hold media_index against, so it goes on
    // unchecked.
    if (!transport || !pool || (remote && !has_line(remote, media_index)))
        return XQ_EINVAL;
    return transport->op->media_create(transport, pool, options, remote, media_index);
}

xq_status xqmedia_transport_encode_sdp(xqmedia_transport *transport, xq_pool *pool, xqmedia_sdp_session *local,
                                       const xqmedia_sdp_session *remote, unsigned media_index)
{
    if (!transport || !pool || !has_line(local, media_index) || (remote && !has_line(remote, media_index)))
        return XQ_EINVAL;
    return transport->op->encode_sdp(transport, pool, local, remote, media_index);
}

xq_status xqmedia_transport_media_start(xqmedia_transport *transport, xq_pool *pool, const xqmedia_sdp_session *local,
                                        const xqmedia_sdp_session *remote, unsigned media_index)
{
    // Both descriptions are required here, unlike in encode_sdp: udp_media_start dereferences them
    // without a test of its own.
    if (!transport || !pool || !has_line(local, media_index) || !has_line(remote, media_index))
        return XQ_EINVAL;
    return transport->op->media_start(transport, pool, local, remote, media_index);
}

xq_status xqmedia_transport_media_stop(xqmedia_transport *transport)
{
    return transport ? transport->op->media_stop(transport) : XQ_EINVAL;
}

xq_status xqmedia_transport_peer_answered(xqmedia_transport *transport, const xqmedia_sdp_session *remote,
                                          unsigned media_index)
{
    if (!transport || (remote && !has_line(remote, media_index)))
        return XQ_EINVAL;
    // An empty slot counts as success, since such a transport has nothing to update.
    return transport->op->peer_answered ? transport->op->peer_answered(transport, remote, media_index) : XQ_SUCCESS;
}

xq_status xqmedia_transport_peer_carrier(xqmedia_transport *transport, const xq_sockaddr *host)
{
    if (!transport)
        return XQ_EINVAL;
    // A null host is passed on as news in itself; udp_peer_carrier turns it into an empty
    // optional.
    return transport->op->peer_carrier ? transport->op->peer_carrier(transport, host) : XQ_SUCCESS;
}

xq_status xqmedia_transport_simulate_lost(xqmedia_transport *transport, xqmedia_dir direction, unsigned percent)
{
    // The percentage is unsigned, so a negative argument arrives as a huge number and is refused
    // as well.
    if (!transport || percent > 100)
        return XQ_EINVAL;
    return transport->op->simulate_lost(transport, direction, percent);
}

xq_status xqmedia_transport_destroy(xqmedia_transport *transport)
{
    return transport ? transport->op->destroy(transport) : XQ_EINVAL;
}
