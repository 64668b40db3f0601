/*
 * Builds and tears down the RTP stream of an audio line together with its slot in the conference
 * bridge. An update fills the stream information from the library's settings and from the SSRC,
 * sequence number and timestamp kept in the line, starts the stream, and then adds its port to the
 * bridge. Tear-down leaves the bridge first, saves the RTP position back into the line, and
 * destroys the stream last. Because of those saved values a later stream on the line carries on
 * where the earlier one stopped. A comparison of present and wanted settings tells callers whether
 * such a replacement is needed.
 */
#include <xqsua/call/media_stream.hpp>

#include <xqmedia/audio/bridge/conference.hpp>
#include <xqmedia/rtp/stream.hpp>
#include <xqsua/call/in_call.hpp>
#include <xqsua/call/media/events.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/core/uri.hpp>
#include <xqsua/media/bridge.hpp>
#include <xqsua/media/engine.hpp>

#include <algorithm>

using namespace xqsua;

namespace {

constexpr const char *sender = "xqsua_aud";

void report_digit(xqsua_call_media &line, int digit)
{
    tell(*line.call, callbacks().on_dtmf_digit, digit);
}

// The opaque pointer is the line that start_stream registered. The digit is posted as a media
// event, and the application hears of it when report_digit runs.
void on_digit(xqmedia_stream *, void *line, char digit)
{
    post_media_event(*static_cast<xqsua_call_media *>(line), report_digit, digit, media_event_kind::informative);
}

void add_library_settings(const xqsua_call_media &line, xqmedia_stream_info &info)
{
    const xqsua_media_config &config = library().media_config;
    info.rtcp_sdes_bye_disabled = config.no_rtcp_sdes_bye;
    info.jitter_buffer = {config.jb_init, config.jb_min_prefetch, config.jb_max_prefetch, config.jb_max};
    info.ssrc = line.ssrc;
    info.rtp_seq = line.rtp_seq;
    info.rtp_ts = line.rtp_ts;
}

// Until the release near the end the local owner holds the stream, so a failed create or start
// leaves `line.stream` as it was and nothing to undo.
xq_status start_stream(xqsua_call_media &line, const xqmedia_stream_info &info)
{
    xqmedia::owned_stream stream;
    XQ_TRY(xqmedia_stream_create(media_endpoint(), nullptr, info, line.transport, nullptr, stream.out()));
    XQ_TRY(xqmedia_stream_start(stream.get()));
    // The flag is set whatever the setting says, so this report goes out for the first stream of a
    // line at most. A stream made anew after a hold sends none from here.
    if (!std::exchange(line.had_stream, true) && !info.rtcp_sdes_bye_disabled)
        xqmedia_stream_send_rtcp_sdes(stream.get());
    if (callbacks().on_dtmf_digit)
        xqmedia_stream_set_dtmf_callback(stream.get(), on_digit, &line);
    line.stream = stream.release();
    return XQ_SUCCESS;
}

/// The slot has a pool of its own, or a call's memory would grow with every hold.
xq_status join_bridge(xqsua_call_media &line)
{
    xqmedia_port *port = nullptr;
    XQ_TRY(xqmedia_stream_get_port(line.stream, &port));
    // The application gets the address of `port` and may put another port there; whatever it
    // leaves is what joins the bridge.
    tell(*line.call, callbacks().on_stream_created, line.stream, line.index, &port);

    // Kept in the line at once, so that a failure further down still has it released by
    // leave_bridge.
    line.stream_pool = xqsua_pool_create("callport%p", 4000, 4000);
    if (!line.stream_pool)
        return XQ_ENOMEM;
    const xq_str name = print_uri(line.stream_pool, XQSIP_URI_IN_REQ_URI, line.call->dialog->remote.info->uri, "call");
    unsigned slot = 0;
    XQ_TRY(xqmedia_conf_add_port(bridge(), line.stream_pool, port, name, &slot));
    line.conf_slot = static_cast<xqsua_conf_port_id>(slot);
    return XQ_SUCCESS;
}

void leave_bridge(xqsua_call_media &line)
{
    if (const xqsua_conf_port_id slot = std::exchange(line.conf_slot, XQSUA_INVALID_ID); slot != XQSUA_INVALID_ID) {
        // Nobody must be given a slot that may be someone else's by then.
        const library_guard guard;
        // The line's slot is already cleared here, and the call is published before the slot is
        // given up; the reverse order would show a slot number that is free for reuse.
        publish(*line.call);
        xqsua_conf_remove_port(slot);
    }
    // Released after the port has left the bridge, because the port was added with this pool.
    xq_pool_release(std::exchange(line.stream_pool, nullptr));
}

void remember_rtp_position(xqsua_call_media &line, const xqmedia_stream *stream)
{
    // A stream that has sent nothing has no position to hand on. With 0 packets sent, the line
    // keeps the values of the stream before it.
    if (xqmedia_rtcp_stat stat; xqmedia_stream_get_stat(stream, &stat) == XQ_SUCCESS && stat.tx.packets > 0) {
        line.rtp_seq = stat.rtp_tx_last_seq;
        line.rtp_ts = stat.rtp_tx_last_ts;
    }
    // After the peer took its address back from a stranger the stream sends as another source (0: one still to be
    // taken); a stream that replaces it carries on as that, not as the SSRC that the stranger learnt.
    if (xqmedia_stream_info info; xqmedia_stream_get_info(stream, &info) == XQ_SUCCESS)
        line.ssrc = info.ssrc;
}

// Order counts: the same parameters listed in another order are taken as different, which costs no
// more than a new stream.
bool same_format_parameters(const xqmedia_codec_fmtp &a, const xqmedia_codec_fmtp &b)
{
    return std::ranges::equal(a, b, [](const xqmedia_codec_fmtp_param &x, const xqmedia_codec_fmtp_param &y) {
        return xq::iequals(x.name, y.name) && xq::iequals(x.value, y.value);
    });
}

// Payload types are part of the comparison, since a peer can keep a codec and renumber it. A move
// from 97 to 98 in `tx_pt` alone makes the result false.
bool same_codec(const xqmedia_stream_info &a, const xqmedia_stream_info &b)
{
    return xq::iequals(a.codec.encoding_name, b.codec.encoding_name) && a.codec.clock_rate == b.codec.clock_rate &&
           a.codec.channel_count == b.codec.channel_count && a.rx_pt == b.rx_pt && a.tx_pt == b.tx_pt &&
           a.rx_event_pt == b.rx_event_pt && a.tx_event_pt == b.tx_event_pt;
}

bool same_codec_setting(const xqmedia_codec_param &first, const xqmedia_codec_param &second)
{
    const auto &a = first.setting;
    const auto &b = second.setting;
    return a.frames_per_packet == b.frames_per_packet && a.vad == b.vad && a.cng == b.cng && a.plc == b.plc &&
           a.penh == b.penh && same_format_parameters(a.dec_fmtp, b.dec_fmtp) &&
           same_format_parameters(a.enc_fmtp, b.enc_fmtp);
}

/// Once ICE has chosen a pair, the address in the SDP no longer says where packets go.
bool is_routed_by_ice(const xqsua_call_media &line)
{
    const auto ice = transport_info(line).ice;
    return ice && ice->state == XQ_ICE_STRANS_STATE_RUNNING;
}

} // namespace

bool xqsua::stream_differs(const xqsua_call_media &line, const xqmedia_stream_info &wanted)
{
    xqmedia_stream_info present;
    // Without a readable stream, only a wanted direction calls for work; an inactive line that has
    // no stream counts as unchanged.
    if (!line.stream || xqmedia_stream_get_info(line.stream, &present) != XQ_SUCCESS)
        return wanted.dir != XQMEDIA_DIR_NONE;
    // The direction is compared with the line's own, which run_audio sets and
    // xqsua_aud_channel_deinit clears.
    if (wanted.dir == XQMEDIA_DIR_NONE || wanted.dir != line.dir)
        return true;
    return (present.remote_rtp != wanted.remote_rtp && !is_routed_by_ice(line)) || !same_codec(present, wanted) ||
           !same_codec_setting(*present.param, *wanted.param);
}

xq_status xqsua_aud_channel_update(xqsua_call_media &line, xqmedia_stream_info info)
{
    XQ_LOG(4, sender, "Audio channel update..");
    const xq::log_indent indent;

    add_library_settings(line, info);
    XQ_TRY(start_stream(line, info));
    // By now the stream is running, so a failed join has to end it, whereas a failed start above
    // could simply return.
    const xq_status status = join_bridge(line);
    if (status != XQ_SUCCESS)
        xqsua_aud_channel_deinit(line);
    return status;
}

void xqsua_aud_channel_deinit(xqsua_call_media &line)
{
    // Reset before the check for a stream, so a line that has none loses its direction and status
    // too.
    line.dir = XQMEDIA_DIR_NONE;
    line.status = XQSUA_CALL_MEDIA_NONE;
    xqmedia_stream *stream = std::exchange(line.stream, nullptr);
    if (!stream)
        return;

    // The order matters: the port must leave the bridge while its stream exists, the position is
    // read from the live stream, and the application is told while its pointer is still valid.
    leave_bridge(line);
    remember_rtp_position(line, stream);
    tell(*line.call, callbacks().on_stream_destroyed, stream, line.index);
    xqmedia_stream_destroy(stream);
    XQ_LOG(4, media_sender, "Media stream call%02d:%d is destroyed", line.call->index, static_cast<int>(line.index));
}

xq_status xqsua_call_dial_dtmf(xqsua_call_id id, xq_str digits)
{
    XQ_LOG(4, sender, "Call %d dialing DTMF %.*s", id, XQ_STR_ARG(digits));
    return with_call("xqsua_call_dial_dtmf()", id, [&](const xqsua_call &call) {
        // Even a call with a chosen audio line may have no stream on it, so both are checked
        // before the digits are handed on.
        if (call.media.audio && call.media.audio->stream)
            return xqmedia_stream_dial_dtmf(call.media.audio->stream, digits);
        XQ_LOG(3, sender, "Media is not established yet!");
        return XQ_EINVALIDOP;
    });
}
