/*
 * Checks a parsed description from the session level down to each media line and returns the first
 * fault it meets. The order is fixed: origin, name, session connection, then each media
 * description with its own line, connection and formats. A media line that is_active() turns down
 * is held to less: it may lack formats and rtpmap attributes and, without strict, a connection as
 * well.
 */
#include <xqmedia/sdp/validation.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/sdp/format_internal.hpp>

namespace {

using namespace xqmedia::sdp;

/// For the origin and for connections, which share these members.
template <class Line>
bool has_internet_address(const Line &line)
{
    return line.net_type == "IN" && (line.addr_type == "IP4" || line.addr_type == "IP6") && !line.addr.empty();
}

xq_status validate_conn(const xqmedia_sdp_conn *conn)
{
    // An absent connection passes here; whether one is required is decided in validate_media().
    return !conn || has_internet_address(*conn) ? XQ_SUCCESS : XQMEDIA_SDP_EINCONN;
}

xq_status validate_format(const xqmedia_sdp_media &media, xq_str format)
{
    if (!is_dynamic(format))
        return XQ_SUCCESS;
    // The range is checked before the rtpmap lookup, so a dynamic format above last_payload_type
    // fails even on an inactive line.
    if (xq_str_to_ulong(format) > last_payload_type)
        return XQMEDIA_SDP_EINPT;
    if (is_active(media) && !xqmedia_sdp_media_find_attr(&media, "rtpmap", format))
        return XQMEDIA_SDP_EMISSINGRTPMAP;
    return XQ_SUCCESS;
}

xq_status validate_media(const xqmedia_sdp_session &session, const xqmedia_sdp_media &media, bool strict)
{
    if (media.desc.media.empty() || media.desc.transport.empty())
        return XQMEDIA_SDP_EINMEDIA;
    if (media.desc.fmt.empty() && is_active(media))
        return XQMEDIA_SDP_ENOFMT;
    XQ_TRY(validate_conn(media.conn));
    if (!xqmedia_sdp_media_get_conn(&session, &media) && (strict || is_active(media)))
        return XQMEDIA_SDP_EMISSINGCONN;
    for (const xq_str format : media.desc.fmt)
        XQ_TRY(validate_format(media, format));
    return XQ_SUCCESS;
}

} // namespace

xq_status xqmedia_sdp_validate_ex(const xqmedia_sdp_session *session, bool strict)
{
    if (!session)
        return XQ_EINVAL;
    if (session->origin.user.empty() || !has_internet_address(session->origin))
        return XQMEDIA_SDP_EINORIGIN;
    if (session->name.empty())
        return XQMEDIA_SDP_EINNAME;
    XQ_TRY(validate_conn(session->conn));
    for (const xqmedia_sdp_media *media : session->media)
        XQ_TRY(validate_media(*session, *media, strict));
    return XQ_SUCCESS;
}
