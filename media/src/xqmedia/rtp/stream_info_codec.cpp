// Codec, payload types and codec parameters of a stream.
#include <xqmedia/rtp/stream_info.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/rtp/packet_size.hpp>
#include <xqmedia/rtp/rtp_session.hpp>
#include <xqmedia/sdp/negotiator.hpp>

namespace {

// Works out which codec a stream uses, under which payload types and with which parameters. The
// first usable local format decides the codec and the type that we receive. A static number holds
// for both sides, while for a dynamic one the peer's matching format supplies the number to send.
// The codec's default parameters are then adjusted by both lines' format parameters and the peer's
// packet time. The order matters: format parameters are looked up by the payload types found
// before.
constexpr unsigned g722_sampling_rate = 16000;

std::optional<std::uint8_t> parse_pt(xq_str text)
{
    return xqmedia::parse_decimal(text, XQMEDIA_RTP_MAX_PT);
}

// Keeps the position as well as the number, because a dynamic format is matched against the peer's
// line by its index.
struct local_format {
    std::size_t index = 0;
    std::uint8_t pt = 0;
    /// Always there for a dynamic payload type.
    std::optional<xqmedia_sdp_rtpmap> rtpmap;
};

std::optional<local_format> find_audio_format(const xqmedia_sdp_media &local)
{
    for (std::size_t index = 0; index < local.desc.fmt.size(); ++index) {
        const auto pt = parse_pt(local.desc.fmt[index]);
        // A format that is not a payload type ends the search, and those after it are not looked
        // at.
        if (!pt)
            break;
        const auto rtpmap = xqmedia_sdp_media_get_rtpmap(&local, local.desc.fmt[index]);
        // A static number has a meaning without an rtpmap; a dynamic one without it is passed
        // over. For the formats 101 and 0, with 101 a telephone event, the result is index 1 and
        // payload type 0.
        if (*pt < XQMEDIA_RTP_PT_DYNAMIC || (rtpmap && !rtpmap->is_telephone_event()))
            return local_format{index, *pt, rtpmap};
    }
    return std::nullopt;
}

xqmedia_codec_info codec_of(std::uint8_t pt, const xqmedia_sdp_rtpmap &rtpmap)
{
    // A peer may also bind G.722 to a dynamic payload type.
    const bool is_g722 = pt == XQMEDIA_RTP_PT_G722 || xq::iequals(rtpmap.enc_name, "G722");
    // The name still points into the description, so whoever keeps the result must copy it. RTP
    // gives G.722 a clock of 8000 although it samples at 16000, hence the replaced rate. An rtpmap
    // without a channel count means one channel.
    return {
        .type = XQMEDIA_TYPE_AUDIO,
        .pt = pt,
        .encoding_name = rtpmap.enc_name,
        .clock_rate = is_g722 ? g722_sampling_rate : rtpmap.clock_rate,
        .channel_count = rtpmap.param.empty() ? 1 : xq_str_to_ulong(rtpmap.param),
    };
}

xq_status identify_static_codec(xqmedia_stream_info &info, xq_pool *pool, xqmedia_codec_mgr *codec_mgr,
                                const local_format &format)
{
    info.tx_pt = format.pt;
    // Without an rtpmap only the codec manager can tell what the number stands for.
    if (!format.rtpmap)
        return xqmedia_codec_mgr_get_codec_info(codec_mgr, format.pt, &info.codec);

    info.codec = codec_of(format.pt, *format.rtpmap);
    info.codec.encoding_name = xq_str_dup(pool, info.codec.encoding_name);
    return XQ_SUCCESS;
}

xq_status identify_dynamic_codec(xqmedia_stream_info &info, xqmedia_codec_mgr *codec_mgr, const local_format &format,
                                 const xqmedia_sdp_media &local, const xqmedia_sdp_media &remote)
{
    std::array<char, XQMEDIA_CODEC_ID_SIZE> id;
    if (!xqmedia_codec_info_to_id(codec_of(format.pt, *format.rtpmap), id))
        return XQMEDIA_CODEC_EUNSUP;
    xqmedia_codec_list matches;
    XQ_TRY(xqmedia_codec_mgr_find_codecs_by_id(codec_mgr, id.data(), &matches));
    // This is the manager's own record, so its payload type may differ from the negotiated ones,
    // which are kept in rx_pt and tx_pt.
    info.codec = matches.front().info;

    // The peer may number the same codec differently: if ours is 96 and its matching format is 97,
    // tx_pt becomes 97 while rx_pt stays 96.
    for (std::size_t index = 0; index < remote.desc.fmt.size(); ++index) {
        const auto pt = parse_pt(remote.desc.fmt[index]);
        if (pt && xqmedia_sdp_neg_fmt_match(&local, format.index, &remote, index) == XQ_SUCCESS) {
            info.tx_pt = *pt;
            return XQ_SUCCESS;
        }
    }
    return XQMEDIA_EMISSINGRTPMAP;
}

std::optional<std::uint32_t> read_number(const xqmedia_sdp_media &line, xq_str attr_name)
{
    const xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(&line, attr_name);
    if (!attr)
        return std::nullopt;
    return xq_str_to_ulong(xq_str_ltrim(attr->value));
}

void apply_packet_time(xqmedia_codec_param &param, std::uint64_t ptime)
{
    const unsigned frame_time = param.info.frame_time_ms;
    // Rounds to the nearest whole number of frames. With frames of 20 ms, 30 gives 40 / 20 = 2 and
    // 29 gives 39 / 20 = 1, while 9 gives 0 and leaves the default alone. So does a frame time of
    // 0, which must not be divided by. The sum is made in 64 bits, so a huge value cannot wrap.
    if (const std::uint64_t frames = frame_time ? (ptime + frame_time / 2) / frame_time : 0; frames != 0)
        param.setting.frames_per_packet = xqmedia_stream_fit_frames_per_packet(param, frames);
}

struct event_format {
    std::uint8_t pt = 0;
    std::uint32_t clock_rate = 0;
};

/// The first telephone event with the clock rate, or else the first of all.
std::optional<event_format> find_event_format(const xqmedia_sdp_media &line, std::optional<std::uint32_t> clock_rate)
{
    std::optional<event_format> first;
    for (const xqmedia_sdp_attr *attr : line.attr) {
        xqmedia_sdp_rtpmap rtpmap;
        const bool is_event = xqmedia_sdp_attr_parse_rtpmap(attr, &rtpmap) == XQ_SUCCESS && rtpmap.is_telephone_event();
        const auto pt = is_event ? parse_pt(rtpmap.pt) : std::nullopt;
        if (!pt)
            continue;
        // With no clock rate asked for, this comparison is never true, and the first event is the
        // result.
        if (rtpmap.clock_rate == clock_rate)
            return event_format{*pt, rtpmap.clock_rate};
        if (!first)
            first = {*pt, rtpmap.clock_rate};
    }
    return first;
}

void read_event_types(xqmedia_stream_info &info, const xqmedia_sdp_media &local, const xqmedia_sdp_media &remote)
{
    // Our first event sets the clock rate to look for in the peer's line. If ours runs at 48000
    // and the peer lists 101 at 8000 and 110 at 48000, we send with 110. Without a match its first
    // event is taken.
    const auto own = find_event_format(local, std::nullopt);
    const auto peers = find_event_format(remote, own ? std::optional{own->clock_rate} : std::nullopt);
    info.rx_event_pt = own ? std::optional{own->pt} : std::nullopt;
    info.tx_event_pt = peers ? std::optional{peers->pt} : std::nullopt;
}

} // namespace

xq_status xqmedia_stream_info_codec_from_sdp(xqmedia_stream_info *info, xq_pool *pool, xqmedia_codec_mgr *codec_mgr,
                                             const xqmedia_sdp_media *local, const xqmedia_sdp_media *remote)
{
    if (!info || !pool || !codec_mgr || !local || !remote)
        return XQ_EINVAL;

    const auto format = find_audio_format(*local);
    if (!format)
        return XQMEDIA_EINVALIDPT;
    info->rx_pt = format->pt;
    XQ_TRY(format->pt < XQMEDIA_RTP_PT_DYNAMIC ? identify_static_codec(*info, pool, codec_mgr, *format)
                                               : identify_dynamic_codec(*info, codec_mgr, *format, *local, *remote));

    info->param = xq::pool_new<xqmedia_codec_param>(pool);
    const xq_status status = xqmedia_codec_mgr_get_default_param(codec_mgr, info->codec, info->param);
    // A line that carries nothing may name a codec that we do not have.
    if (status != XQ_SUCCESS && info->dir != XQMEDIA_DIR_NONE)
        return status;

    // The encoder follows the peer's line and the decoder our own, each under the payload type of
    // its direction. A parse that fails does not fail the stream.
    xqmedia_stream_parse_fmtp(pool, remote, info->tx_pt, &info->param->setting.enc_fmtp);
    xqmedia_stream_parse_fmtp(pool, local, info->rx_pt, &info->param->setting.dec_fmtp);
    // The defaults must be in place by now, since their frame time turns the milliseconds into
    // frames.
    if (const auto ptime = read_number(*remote, "ptime"))
        apply_packet_time(*info->param, *ptime);
    info->tx_maxptime = read_number(*remote, "maxptime").value_or(0);
    read_event_types(*info, *local, *remote);
    return XQ_SUCCESS;
}

xq_status xqmedia_stream_parse_fmtp(xq_pool *pool, const xqmedia_sdp_media *media, unsigned pt,
                                    xqmedia_codec_fmtp *fmtp)
{
    if (!pool || !media || !fmtp)
        return XQ_EINVAL;

    // Clearing first means that a line without the attribute leaves an empty list, even if the
    // codec's defaults had filled it.
    fmtp->clear();
    xq::text_buffer<16> pt_text;
    const xqmedia_sdp_attr *attr = xqmedia_sdp_media_find_attr(media, "fmtp", (pt_text << pt).str());
    if (!attr)
        return XQ_SUCCESS;
    xqmedia_sdp_fmtp split;
    XQ_TRY(xqmedia_sdp_attr_get_fmtp(attr, &split));

    xq_str name;
    // A token followed by an equals sign is kept as the name for the next one; any other completes
    // an entry. So "mode=30;0-15" gives the name "mode" with the value "30", and then "0-15" with
    // an empty name.
    for (xqmedia::field_reader fields{split.fmt_param}; !fields.at_end();) {
        // Parameters beyond the list's capacity are dropped, and the call still succeeds with
        // those read so far.
        if (fmtp->full()) {
            XQ_LOG(4, "stream_common", "Warning: fmtp parameter count exceeds XQMEDIA_CODEC_MAX_FMTP_CNT");
            break;
        }
        // Copied into the pool, so that the list does not depend on the description's text.
        const xq_str token = xq_str_dup(pool, fields.next(";="));
        if (fields.accept('=')) {
            name = token;
        } else {
            fmtp->push_back({std::exchange(name, {}), token});
            fields.accept(';');
        }
    }
    return XQ_SUCCESS;
}
