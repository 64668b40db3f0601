// Protocol, addresses and direction of a stream.
#include <xqmedia/rtp/stream_info.hpp>

#include <xq/random.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/errors.hpp>

namespace {

// Turns one pair of negotiated media lines into a stream's settings: protocol, the peer's
// addresses, direction and SSRC, and then the codec through a function of its own. It may stop
// early with success, leaving the direction at none and the codec unset. A connection whose
// network type is not IN has an unknown address family, which is an error on the remote side but
// only an early stop on the local one.
int family_of(const xqmedia_sdp_conn &conn)
{
    return xq::iequals(conn.net_type, "IN") ? xqmedia::family_of_addr_type(conn.addr_type) : XQ_AF_UNSPEC;
}

xq_status read_address(const xqmedia_sdp_conn &conn, const xqmedia_sdp_media &line, xq_sockaddr *address)
{
    const int family = family_of(conn);
    if (family == XQ_AF_UNSPEC)
        return XQ_EAFNOTSUP;
    const xq_status status = xq_sockaddr_init(family, address, conn.addr, line.desc.port);
    return status == XQ_SUCCESS ? XQ_SUCCESS : XQMEDIA_EINVALIDIP;
}

} // namespace

xq_status xqmedia_stream_info_from_sdp(xqmedia_stream_info *info, xq_pool *pool, xqmedia_endpt *endpt,
                                       const xqmedia_sdp_session *local, const xqmedia_sdp_session *remote,
                                       unsigned media_index)
{
    if (!info || !pool || !endpt || !local || !remote || media_index >= local->media.size() ||
        media_index >= remote->media.size())
        return XQ_EINVAL;

    const xqmedia_sdp_media &local_line = *local->media[media_index];
    const xqmedia_sdp_media &remote_line = *remote->media[media_index];
    const xqmedia_sdp_conn *local_conn = xqmedia_sdp_media_get_conn(local, &local_line);
    const xqmedia_sdp_conn *remote_conn = xqmedia_sdp_media_get_conn(remote, &remote_line);
    if (!local_conn || !remote_conn)
        return XQMEDIA_SDP_EMISSINGCONN;
    if (!xq::iequals(local_line.desc.media, "audio"))
        return XQMEDIA_EINVALIMEDIATYPE;

    *info = {.type = XQMEDIA_TYPE_AUDIO};
    if (xqmedia_sdp_transport_cmp(remote_line.desc.transport, local_line.desc.transport) != XQ_SUCCESS)
        return XQMEDIA_SDPNEG_EINVANSTP;
    info->proto = xqmedia::protocol_of(local_line);
    if (info->proto == XQMEDIA_TP_PROTO_OTHER)
        return XQ_SUCCESS;

    XQ_TRY(read_address(*remote_conn, remote_line, &info->remote_rtp));
    if (family_of(*local_conn) == XQ_AF_UNSPEC)
        return XQ_SUCCESS;
    // Our own address is not stored. It only serves to compare the families and to recognise a
    // call on hold.
    xq_sockaddr local_rtp;
    XQ_TRY(read_address(*local_conn, local_line, &local_rtp));
    if (local_rtp.family() != info->remote_rtp.family())
        return XQ_EAFNOTSUP;
    // Port 0 marks a line as rejected or deactivated in SDP, so no codec is looked for. The remote
    // RTP address has been filled in by now.
    if (local_line.desc.port == 0)
        return XQ_SUCCESS;

    // RFC 3264 8.4: an address of all zeros is the old way to put a call on hold.
    if (xq_sockaddr_has_addr(local_rtp) && xq_sockaddr_has_addr(info->remote_rtp))
        info->dir = xqmedia_sdp_media_get_direction(&local_line);
    info->remote_rtcp = xqmedia::rtcp_address_of(remote_line, info->remote_rtp);
    info->ssrc = xq_random_u32();
    // The direction has to be settled before this call, which tolerates a codec without default
    // parameters only when the direction is none.
    return xqmedia_stream_info_codec_from_sdp(info, pool, xqmedia_endpt_get_codec_mgr(endpt), &local_line,
                                              &remote_line);
}
