// The formats of a media description, as validation and negotiation look at them.
#pragma once

#include <xqmedia/sdp/attributes.hpp>

namespace xqmedia::sdp {

// RFC 3551 section 3.
inline constexpr std::uint32_t first_dynamic_payload_type = 96;
inline constexpr std::uint32_t last_payload_type = 127;

/// The attributes that belong to one format, whose number their values begin with.
inline constexpr xq_str format_attribute_names[]{"rtpmap", "fmtp"};

inline bool is_active(const xqmedia_sdp_media &media)
{
    return media.desc.port != 0;
}

bool has_active_media(const xqmedia_sdp_session &session);

inline bool is_numeric(xq_str format)
{
    return !format.empty() && xq::is_digit(format[0]);
}

/// Whether only its rtpmap tells what the format is.
inline bool is_dynamic(xq_str format)
{
    return xq_str_to_ulong(format) >= first_dynamic_payload_type;
}

/// By encoding name and clock rate.
bool same_encoding(const xqmedia_sdp_rtpmap &a, const xqmedia_sdp_rtpmap &b);

/// Leaves the media with these of its formats, in this order, and drops the attributes of the others.
void keep_formats(xqmedia_sdp_media &media, const xqmedia_sdp_fmt_list &kept);

} // namespace xqmedia::sdp
