/*
 * Deep copies, deactivation and transport comparison for descriptions. A clone starts as a plain
 * copy of the record, which still shares texts and pointers with its source, and then has each of
 * them replaced by a duplicate in the pool. The deepen overloads do this for lists and media, and
 * a session clone uses the media clone for each of its streams.
 */
#include <xqmedia/sdp/session.hpp>

#include <xq/pool.hpp>
#include <xqmedia/errors.hpp>

namespace {

// Each takes a shallow copy and moves what it points to into the pool.

void deepen(xq_pool *pool, xqmedia_sdp_attr_list &attributes)
{
    // The reference lets the loop replace the pointers in the copied list itself; the source's
    // records are only read.
    for (xqmedia_sdp_attr *&attr : attributes)
        attr = xqmedia_sdp_attr_clone(pool, attr);
}

void deepen(xq_pool *pool, xqmedia_sdp_bandw_list &bandwidths)
{
    for (xqmedia_sdp_bandw *&bandw : bandwidths)
        bandw = xq::pool_new<xqmedia_sdp_bandw>(pool, xq_str_dup(pool, bandw->modifier), bandw->value);
}

void deepen(xq_pool *pool, xqmedia_sdp_media &media)
{
    media.desc.media = xq_str_dup(pool, media.desc.media);
    media.desc.transport = xq_str_dup(pool, media.desc.transport);
    for (xq_str &format : media.desc.fmt)
        format = xq_str_dup(pool, format);
    // Null stays null, so a stream that relies on the session's connection still does so in the
    // copy.
    media.conn = xqmedia_sdp_conn_clone(pool, media.conn);
    deepen(pool, media.bandw);
    deepen(pool, media.attr);
}

bool is_rtp_profile(xq_str transport)
{
    return xq::iequals(transport, "RTP/AVP") || xq::iequals(transport, "RTP/SAVP");
}

} // namespace

xqmedia_sdp_attr *xqmedia_sdp_attr_clone(xq_pool *pool, const xqmedia_sdp_attr *attr)
{
    if (!pool || !attr)
        return nullptr;
    return xq::pool_new<xqmedia_sdp_attr>(pool, xq_str_dup(pool, attr->name), xq_str_dup(pool, attr->value));
}

xqmedia_sdp_conn *xqmedia_sdp_conn_clone(xq_pool *pool, const xqmedia_sdp_conn *conn)
{
    if (!pool || !conn)
        return nullptr;
    return xq::pool_new<xqmedia_sdp_conn>(pool, xq_str_dup(pool, conn->net_type), xq_str_dup(pool, conn->addr_type),
                                          xq_str_dup(pool, conn->addr));
}

xqmedia_sdp_media *xqmedia_sdp_media_clone(xq_pool *pool, const xqmedia_sdp_media *media)
{
    if (!pool || !media)
        return nullptr;
    auto *copy = xq::pool_new<xqmedia_sdp_media>(pool, *media);
    deepen(pool, *copy);
    return copy;
}

xqmedia_sdp_origin xqmedia_sdp_origin_dup(xq_pool *pool, const xqmedia_sdp_origin &origin)
{
    return {
        .user = xq_str_dup(pool, origin.user),
        .id = origin.id,
        .version = origin.version,
        .net_type = xq_str_dup(pool, origin.net_type),
        .addr_type = xq_str_dup(pool, origin.addr_type),
        .addr = xq_str_dup(pool, origin.addr),
    };
}

xqmedia_sdp_session *xqmedia_sdp_session_clone(xq_pool *pool, const xqmedia_sdp_session *session)
{
    if (!pool || !session)
        return nullptr;
    // The plain copy already brings the times and the list lengths; what follows replaces only
    // what points elsewhere.
    auto *copy = xq::pool_new<xqmedia_sdp_session>(pool, *session);
    copy->origin = xqmedia_sdp_origin_dup(pool, session->origin);
    copy->name = xq_str_dup(pool, session->name);
    copy->conn = xqmedia_sdp_conn_clone(pool, session->conn);
    deepen(pool, copy->bandw);
    deepen(pool, copy->attr);
    for (xqmedia_sdp_media *&media : copy->media)
        media = xqmedia_sdp_media_clone(pool, media);
    return copy;
}

xq_status xqmedia_sdp_media_deactivate(xqmedia_sdp_media *media)
{
    if (!media)
        return XQ_EINVAL;
    media->desc.port = 0;
    // Empties the list only. The attribute records stay in their pool, and other lists that point
    // to them are not affected.
    media->attr.clear();
    return XQ_SUCCESS;
}

xqmedia_sdp_media *xqmedia_sdp_media_clone_deactivate(xq_pool *pool, const xqmedia_sdp_media *media)
{
    if (!pool || !media)
        return nullptr;
    auto *copy = xq::pool_new<xqmedia_sdp_media>(pool, *media);
    // Done on the plain copy, whose port and list are its own, so the source stays active. Doing
    // it before deepen() also avoids copying attributes into the pool just to drop them.
    xqmedia_sdp_media_deactivate(copy);
    deepen(pool, *copy);
    return copy;
}

xq_status xqmedia_sdp_transport_cmp(xq_str a, xq_str b)
{
    // "RTP/AVP" goes with "rtp/savp", while a transport outside these two goes only with itself,
    // in whatever letter case.
    const bool compatible = xq::iequals(a, b) || (is_rtp_profile(a) && is_rtp_profile(b));
    return compatible ? XQ_SUCCESS : XQMEDIA_SDP_ETPORTNOTEQUAL;
}
