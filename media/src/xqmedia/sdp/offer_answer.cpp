/*
 * Two helpers for fitting streams to the other side. One cuts a stream's direction down to what
 * the counterpart leaves possible, the other makes a port-0 copy that still has a connection to
 * refer to.
 */
#include <xqmedia/sdp/offer_answer_internal.hpp>

#include <xqmedia/sdp/attributes.hpp>

namespace xqmedia::sdp {

void fit_direction(xq_pool *pool, xqmedia_sdp_media &own, const xqmedia_sdp_media &counterpart)
{
    const xqmedia_dir wanted = xqmedia_sdp_media_get_direction(&own);
    const xqmedia_dir theirs = xqmedia_sdp_media_get_direction(&counterpart);
    // The roles are mirrored: a counterpart that only encodes leaves us only decoding, so our
    // "sendrecv" becomes "recvonly" and our "sendonly" becomes "inactive".
    const unsigned possible = (theirs & XQMEDIA_DIR_DECODING ? XQMEDIA_DIR_ENCODING : XQMEDIA_DIR_NONE) |
                              (theirs & XQMEDIA_DIR_ENCODING ? XQMEDIA_DIR_DECODING : XQMEDIA_DIR_NONE);
    if (const auto fitted = static_cast<xqmedia_dir>(wanted & possible); fitted != wanted)
        xqmedia_sdp_media_set_direction(pool, &own, fitted);
}

xqmedia_sdp_media *deactivated_copy(xq_pool *pool, const xqmedia_sdp_media &media, const xqmedia_sdp_session &session,
                                    const xqmedia_sdp_media *lender)
{
    static constexpr xqmedia_sdp_conn loopback{"IN", "IP4", "127.0.0.1"};

    xqmedia_sdp_media *copy = xqmedia_sdp_media_clone_deactivate(pool, &media);
    if (!xqmedia_sdp_media_get_conn(&session, copy))
        copy->conn = xqmedia_sdp_conn_clone(pool, lender && lender->conn ? lender->conn : &loopback);
    return copy;
}

} // namespace xqmedia::sdp
