/*
 * Narrows our offer and the peer's answer to what both sides agreed on, changing both descriptions
 * in place. The offered lines are walked by position, gaps in the answer are filled first, and
 * each pair of lines is then either disabled or fitted in direction and formats. An error can come
 * after earlier lines were changed, so the caller has to pass descriptions that it can throw away.
 */
#include <xqmedia/sdp/offer_answer_internal.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/format_internal.hpp>

#include <algorithm>

namespace xqmedia::sdp {
namespace {

// A static payload type has to come back unchanged. A dynamic one is looked up in each side's own
// rtpmap, since the peer may number the format differently: an offered 97 can be answered by 98.
// Without a readable rtpmap on both sides there is no match.
bool answers_format(const xqmedia_sdp_media &offer, xq_str offered, const xqmedia_sdp_media &answer, xq_str answered)
{
    if (!is_dynamic(offered))
        return offered == answered;

    const auto ours = xqmedia_sdp_media_get_rtpmap(&offer, offered);
    const auto theirs = xqmedia_sdp_media_get_rtpmap(&answer, answered);
    return ours && theirs && same_encoding(*ours, *theirs) &&
           (xq::iequals(ours->param, theirs->param) || theirs->param == "1");
}

/// Leaves both lines with the formats that they share, in the answer's order. False when there are none.
bool keep_common_formats(xqmedia_sdp_media &offer, xqmedia_sdp_media &answer)
{
    xqmedia_sdp_fmt_list accepted;
    xqmedia_sdp_fmt_list understood;
    for (const xq_str answered : answer.desc.fmt) {
        bool was_offered = false;
        for (const xq_str offered : offer.desc.fmt) {
            if (!answers_format(offer, offered, answer, answered))
                continue;
            was_offered = true;
            // Two answered formats may match the same offered one, which must still be listed
            // once.
            if (std::find(accepted.begin(), accepted.end(), offered) == accepted.end())
                accepted.push_back(offered);
        }
        if (was_offered)
            understood.push_back(answered);
    }

    // Even a deactivated line must list a format.
    if (accepted.empty())
        return false;
    // Only now, because the loops above read the lists and rtpmaps that this cuts down.
    keep_formats(offer, accepted);
    keep_formats(answer, understood);
    return true;
}

xq_status apply_stream_answer(xq_pool *pool, xqmedia_sdp_media &offer, xqmedia_sdp_media &answer)
{
    if (xqmedia_sdp_transport_cmp(offer.desc.transport, answer.desc.transport) != XQ_SUCCESS)
        return XQMEDIA_SDPNEG_EINVANSTP;
    if (!is_active(answer))
        return xqmedia_sdp_media_deactivate(&offer);
    // A line that we offered with port 0 stays disabled, whatever the answer says.
    if (!is_active(offer))
        return XQ_SUCCESS;

    fit_direction(pool, offer, answer);
    if (!keep_common_formats(offer, answer)) {
        // No common format costs only this stream, not the whole exchange. The offer must be
        // disabled too, since the final check for an active stream looks at the offer alone.
        xqmedia_sdp_media_deactivate(&offer);
        xqmedia_sdp_media_deactivate(&answer);
    }
    return XQ_SUCCESS;
}

} // namespace

xq_status apply_answer(xq_pool *pool, xqmedia_sdp_session &offer, xqmedia_sdp_session &answer)
{
    // With audio and video offered and only video answered, position 0 gets a disabled audio line.
    // That moves the video to position 1, where the next round finds it.
    for (std::size_t position = 0; position < offer.media.size(); ++position) {
        xqmedia_sdp_media &offered = *offer.media[position];

        // Some peers leave out the lines that they refuse, against RFC 3264. Streams are known by their position, so
        // each gap is filled.
        const bool left_out =
            position == answer.media.size() || answer.media[position]->desc.media != offered.desc.media;
        if (left_out && !answer.media.insert(position, deactivated_copy(pool, offered, answer)))
            return XQ_ETOOMANY;

        XQ_TRY(apply_stream_answer(pool, offered, *answer.media[position]));
    }
    return has_active_media(offer) ? XQ_SUCCESS : XQMEDIA_SDPNEG_ENOMEDIA;
}

} // namespace xqmedia::sdp
