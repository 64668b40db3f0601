/*
 * Builds SDP structures from the endpoint's codec list and its socket addresses. A session and a
 * media description come from separate calls, and joining them is left to the caller. For audio,
 * the media line and connection are filled in first; then the codecs ahead of the first disabled
 * one each add a format number, an rtpmap where needed and an fmtp if they have parameters, with
 * telephone events last. A failing step ends the call before the out pointer is written.
 */
#include <xqmedia/endpoint/local_sdp.hpp>

#include <xq/text_writer.hpp>
#include <xq/time.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/sdp/attributes.hpp>

#include <algorithm>

bool xqmedia_add_rtpmap_for_static_pt = true;
bool xqmedia_add_bandwidth_tias_in_sdp = true;

namespace {

constexpr std::size_t max_fmtp_length = 159;

// The family is checked before anything is written, so on XQ_EAFNOTSUP *out stays as it was. The
// address text is copied into the pool because it is formatted in a temporary.
xq_status describe_address(xq_pool *pool, const xq_sockaddr &address, xqmedia_sdp_conn *out)
{
    if (address.family() != XQ_AF_INET && address.family() != XQ_AF_INET6)
        return XQ_EAFNOTSUP;

    out->net_type = "IN";
    out->addr_type = address.family() == XQ_AF_INET ? "IP4" : "IP6";
    out->addr = xq_str_dup(pool, xq::address_text{address, XQ_SOCKADDR_HOST_ONLY}.str());
    return XQ_SUCCESS;
}

xq_str decimal(xq_pool *pool, unsigned number)
{
    // Ten characters hold the largest 32-bit number, 4294967295.
    xq::text_buffer<10> text;
    return xq_str_dup(pool, (text << number).str());
}

xq_status add_rtpmap(xq_pool *pool, xqmedia_sdp_media &media, xq_str pt, const xqmedia_codec_info &codec)
{
    // The last rtpmap part is given only from two channels up, as SDP takes its absence to mean
    // one: stereo at 48000 Hz ends in "/48000/2", mono in "/48000".
    const bool multichannel = codec.type == XQMEDIA_TYPE_AUDIO && codec.channel_count > 1;
    // G.722 samples at 16 kHz, but RFC 3551 fixes its RTP clock at 8000, so the codec's own rate
    // cannot go into the rtpmap.
    const xqmedia_sdp_rtpmap rtpmap{
        .pt = pt,
        .enc_name = codec.encoding_name,
        .clock_rate = codec.pt == XQMEDIA_RTP_PT_G722 ? XQMEDIA_G722_RTP_CLOCK_RATE : codec.clock_rate,
        .param = multichannel ? decimal(pool, codec.channel_count) : xq_str{},
    };
    xqmedia_sdp_attr *attr = nullptr;
    XQ_TRY(xqmedia_sdp_rtpmap_to_attr(pool, rtpmap, &attr));
    return xqmedia_sdp_media_add_attr(&media, attr);
}

xq_status add_fmtp(xq_pool *pool, xqmedia_sdp_media &media, xq_str pt, const xqmedia_codec_fmtp &fmtp)
{
    xq::text_buffer<max_fmtp_length> text;
    text << pt;
    // A space follows the payload type and semicolons part the parameters: type 97 with a=1 and
    // b=2 gives "97 a=1;b=2". A nameless value stands alone, as in "96 0-16" for telephone events.
    char separator = ' ';
    for (const auto &[name, value] : fmtp) {
        text << std::exchange(separator, ';');
        if (!name.empty())
            text << name << '=';
        text << value;
    }
    if (!text.ok())
        return XQ_ETOOBIG;
    return xqmedia_sdp_media_add_attr(&media, xqmedia_sdp_attr_create(pool, "fmtp", text.str()));
}

xq_status add_format(xq_pool *pool, xqmedia_sdp_media &media, const xqmedia_codec_info &codec,
                     const xqmedia_codec_fmtp &fmtp)
{
    const xq_str pt = decimal(pool, codec.pt);
    if (!media.desc.fmt.push_back(pt))
        return XQ_ETOOMANY;
    // A dynamic number means nothing without its rtpmap, so the setting can only drop the
    // attribute for static ones.
    if (codec.pt >= XQMEDIA_RTP_PT_DYNAMIC || xqmedia_add_rtpmap_for_static_pt)
        XQ_TRY(add_rtpmap(pool, media, pt, codec));
    return fmtp.empty() ? XQ_SUCCESS : add_fmtp(pool, media, pt, fmtp);
}

/// RFC 2833: the sixteen DTMF digits and flash.
xq_status add_telephone_events(xq_pool *pool, xqmedia_sdp_media &media)
{
    return add_format(pool, media, {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_TELEPHONE_EVENTS, "telephone-event", 8000, 1},
                      {{.value = "0-16"}});
}

} // namespace

xq_status xqmedia_endpt_create_base_sdp(xqmedia_endpt *endpt, xq_pool *pool, xq_str session_name,
                                        const xq_sockaddr &origin, xqmedia_sdp_session **out)
{
    if (!endpt || !pool || !out)
        return XQ_EINVAL;

    xqmedia_sdp_conn address;
    XQ_TRY(describe_address(pool, origin, &address));
    // NTP seconds, counted from 1900 and kept to 32 bits. The one value serves as both session id
    // and version.
    const auto now = static_cast<std::uint32_t>(xq_time_get_utc().sec + XQMEDIA_NTP_SECONDS_BEFORE_1970);

    auto *session = xq::pool_new<xqmedia_sdp_session>(pool);
    session->origin = {"-", now, now, address.net_type, address.addr_type, address.addr};
    session->name = session_name.empty() ? "xqmedia" : xq_str_dup(pool, session_name);
    *out = session;
    return XQ_SUCCESS;
}

xq_status xqmedia_endpt_init_audio_media(xqmedia_sdp_media *media, xq_pool *pool, xq_str media_type,
                                         const xqmedia_sock_info &sock_info)
{
    if (!media || !pool)
        return XQ_EINVAL;

    media->conn = xq::pool_new<xqmedia_sdp_conn>(pool);
    XQ_TRY(describe_address(pool, sock_info.rtp_addr_name, media->conn));
    media->desc.media = xq_str_dup(pool, media_type);
    media->desc.port = xq_sockaddr_get_port(sock_info.rtp_addr_name);
    media->desc.port_count = 1;
    media->desc.transport = "RTP/AVP";

    if (xqmedia_sdp_attr *rtcp = xqmedia_sdp_attr_create_rtcp(pool, sock_info.rtcp_addr_name))
        XQ_TRY(xqmedia_sdp_media_add_attr(media, rtcp));
    return xqmedia_sdp_media_set_direction(pool, media, XQMEDIA_DIR_ENCODING_DECODING);
}

xq_status xqmedia_endpt_create_audio_sdp(xqmedia_endpt *endpt, xq_pool *pool, const xqmedia_sock_info &sock_info,
                                         xqmedia_sdp_media **out)
{
    if (!endpt || !pool || !out)
        return XQ_EINVAL;

    xqmedia_codec_mgr *mgr = xqmedia_endpt_get_codec_mgr(endpt);
    xqmedia_codec_list codecs;
    XQ_TRY(xqmedia_codec_mgr_enum_codecs(mgr, &codecs));

    auto *media = xq::pool_new<xqmedia_sdp_media>(pool);
    XQ_TRY(xqmedia_endpt_init_audio_media(media, pool, "audio", sock_info));

    std::uint32_t highest_bit_rate = 0;
    for (const xqmedia_codec_desc &codec : codecs) {
        // Stopping here instead of skipping relies on the list having its disabled codecs at the
        // end.
        if (codec.priority == XQMEDIA_CODEC_PRIO_DISABLED)
            break;
        xqmedia_codec_param param;
        XQ_TRY(xqmedia_codec_mgr_get_default_param(mgr, codec.info, &param));
        // The decoder's parameters go out, since a description states what its sender is ready to
        // receive.
        XQ_TRY(add_format(pool, *media, codec.info, param.setting.dec_fmtp));
        highest_bit_rate = std::max(highest_bit_rate, param.info.max_bps);
    }
    XQ_TRY(add_telephone_events(pool, *media));

    // The rate is still 0 when no codec was offered or none gave a maximum; no bandwidth line is
    // added then.
    if (highest_bit_rate && xqmedia_add_bandwidth_tias_in_sdp)
        media->bandw.push_back(xq::pool_new<xqmedia_sdp_bandw>(pool, "TIAS", highest_bit_rate));
    *out = media;
    return XQ_SUCCESS;
}
