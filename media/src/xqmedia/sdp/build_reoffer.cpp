#include <xqmedia/sdp/offer_answer_internal.hpp>

#include <xqmedia/sdp/negotiator.hpp>

#include <algorithm>

namespace xqmedia::sdp {
namespace {

/// Moves the first line of that type from `position` on to `position`. False when there is none.
bool bring_to_position(xqmedia_sdp_session &offer, xq_str type, std::size_t position)
{
    xqmedia_sdp_media **place = offer.media.begin() + position;
    xqmedia_sdp_media **found = std::find_if(place, offer.media.end(),
                                             [&](const xqmedia_sdp_media *media) { return media->desc.media == type; });
    if (found == offer.media.end())
        return false;
    std::rotate(place, found, found + 1);
    return true;
}

} // namespace

xq_status build_reoffer(xq_pool *pool, const xqmedia_sdp_session &active, unsigned options, xqmedia_sdp_session &offer)
{
    offer.origin = xqmedia_sdp_origin_dup(pool, active.origin);
    ++offer.origin.version;

    // Streams are known by their position, so no line may ever disappear.
    for (std::size_t position = 0; position < active.media.size(); ++position) {
        const xqmedia_sdp_media &old = *active.media[position];
        const bool taken = options & XQMEDIA_SDP_NEG_ALLOW_MEDIA_CHANGE
                               ? position < offer.media.size()
                               : bring_to_position(offer, old.desc.media, position);
        if (!taken && !offer.media.insert(position, deactivated_copy(pool, old, offer)))
            return XQ_ETOOMANY;
    }
    return XQ_SUCCESS;
}

} // namespace xqmedia::sdp
