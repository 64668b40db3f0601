/*
 * Helpers that compare formats and cut a media line down to some of them.
 */
#include <xqmedia/sdp/format_internal.hpp>

#include <algorithm>

namespace xqmedia::sdp {

bool has_active_media(const xqmedia_sdp_session &session)
{
    return std::any_of(session.media.begin(), session.media.end(),
                       [](const xqmedia_sdp_media *media) { return is_active(*media); });
}

bool same_encoding(const xqmedia_sdp_rtpmap &a, const xqmedia_sdp_rtpmap &b)
{
    // The channel count is left out; callers for which it matters compare it themselves.
    return xq::iequals(a.enc_name, b.enc_name) && a.clock_rate == b.clock_rate;
}

void keep_formats(xqmedia_sdp_media &media, const xqmedia_sdp_fmt_list &kept)
{
    // A format listed twice is harmless: the second search finds null, which the removal refuses.
    // The list is replaced only after the loop, which still walks the old one.
    for (const xq_str format : media.desc.fmt) {
        // Attributes are found by number, so "97" and "097" share theirs.
        const auto shares_attributes = [&](xq_str other) { return xq_str_to_ulong(other) == xq_str_to_ulong(format); };
        if (std::any_of(kept.begin(), kept.end(), shares_attributes))
            continue;
        for (const xq_str name : format_attribute_names)
            xqmedia_sdp_media_remove_attr(&media, xqmedia_sdp_media_find_attr(&media, name, format));
    }
    media.desc.fmt = kept;
}

} // namespace xqmedia::sdp
