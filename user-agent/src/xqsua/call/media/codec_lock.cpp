/*
 * Counts the real codecs in an SDP media line and rewrites an offered line to keep just the first.
 * Both functions rest on the same test of a format, so a line that has been narrowed no longer
 * counts as listing several.
 */
#include <xqsua/call/media/codec_lock.hpp>

#include <xqmedia/audio/codec.hpp>
#include <xqmedia/sdp/attributes.hpp>

#include <algorithm>
#include <utility>

namespace xqsua {
namespace {

constexpr unsigned comfort_noise_pt = 13;
constexpr xq_str format_attributes[] = {"rtpmap", "fmtp"};

bool is_codec(const xqmedia_sdp_media &line, xq_str format)
{
    // Static payload types need no rtpmap to count as codecs. A dynamic one counts only if it has
    // an rtpmap that is not a telephone event.
    if (const unsigned pt = xq_str_to_ulong(format); pt < XQMEDIA_RTP_PT_DYNAMIC)
        return pt != comfort_noise_pt;

    const auto rtpmap = xqmedia_sdp_media_get_rtpmap(&line, format);
    return rtpmap && !rtpmap->is_telephone_event();
}

void copy_format(xq_pool *pool, const xqmedia_sdp_media &source, xq_str format, xqmedia_sdp_media &line)
{
    line.desc.fmt.push_back(xq_str_dup(pool, format));
    for (const xq_str name : format_attributes)
        if (const xqmedia_sdp_attr *attribute = xqmedia_sdp_media_find_attr(&source, name, format))
            xqmedia_sdp_media_add_attr(&line, xqmedia_sdp_attr_clone(pool, attribute));
}

} // namespace

bool lists_several_codecs(const xqmedia_sdp_media &line)
{
    return std::ranges::count_if(line.desc.fmt, [&](xq_str format) { return is_codec(line, format); }) > 1;
}

void lock_to_first_codec(xq_pool *pool, const xqmedia_sdp_media &active, xqmedia_sdp_media &offered)
{
    // Formats and their attributes are cleared together, so that no rtpmap or fmtp is left for a
    // dropped format.
    offered.desc.fmt.clear();
    for (const xq_str name : format_attributes)
        xqmedia_sdp_media_remove_all_attr(&offered, name);

    bool has_codec = false;
    // Active formats 0 8 101, with 101 for telephone events, become 0 101: the exchange yields
    // false for 0 and true for 8, and 101 never reaches it.
    for (const xq_str format : active.desc.fmt)
        if (!is_codec(active, format) || !std::exchange(has_codec, true))
            copy_format(pool, active, format, offered);
}

} // namespace xqsua
