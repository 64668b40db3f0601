/*
 * Puts a negotiated pair of descriptions into force on a call's provisional lines and then makes
 * those the active ones. For each line it keeps or ends the present stream and, if media is to
 * flow, starts the transport and puts a stream on it where there is none. When our answer has more
 * usable audio lines than the call's setting allows, the lines are set up from a trimmed copy, and
 * the negotiation is run again with that copy so that signalling agrees with them. A line that
 * fails does not stop the others, and the update fails for lack of media only if no line is left.
 */
#include <xqsua/call/media_update.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/rtp/packet_size.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsua/call/media/ranking.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/media_stream.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/media/engine.hpp>

using namespace xqsua;

namespace {

constexpr const char *sender = media_sender;

struct exchange {
    /// Scratch memory.
    xq_pool *pool;
    // The trimmed answer if there is one, so that what is started matches what is sent.
    const xqmedia_sdp_session *local;
    const xqmedia_sdp_session *remote;

    // A line must be in both descriptions. With two lines in ours and one in the peer's, index 1
    // has none.
    bool has_line(unsigned index) const { return index < local->media.size() && index < remote->media.size(); }
};

/// A copy of our answer without the audio lines that the setting has no room for; null when there are none.
const xqmedia_sdp_session *trim_answer(const xqsua_call &call, xq_pool *pool, const xqmedia_sdp_session &local)
{
    const audio_ranking audio = rank_audio_lines(local, account_setting(call, &xqsua_acc_config::use_srtp));
    // If the peer gave the answer, ours was the offer, which has already left and can no longer be
    // cut down.
    if (audio.usable <= call.setting.audio_count || xqmedia_sdp_neg_was_answer_remote(call.inv->neg))
        return nullptr;

    xqmedia_sdp_session *trimmed = xqmedia_sdp_session_clone(pool, &local);
    // Lines are switched off and not removed, so indexes still match the peer's offer. With an
    // audio count of 1 and two usable audio lines, the lower ranked one is deactivated.
    for (unsigned index = 0; index < trimmed->media.size(); ++index)
        if (!audio.is_among_first(call.setting.audio_count, index))
            xqmedia_sdp_media_deactivate(trimmed->media[index]);
    return trimmed;
}

/// The answer has not left yet, and the session takes it from its negotiator.
xq_status renegotiate(xqsip_inv_session &inv, const exchange &sdp)
{
    // This replays the exchange in its natural order: the peer's offer, our trimmed answer, then
    // the negotiation of the two.
    XQ_TRY(xqmedia_sdp_neg_set_remote_offer(inv.pool_prov, inv.neg, sdp.remote));
    XQ_TRY(xqmedia_sdp_neg_set_local_answer(inv.pool_prov, inv.neg, sdp.local));
    return xqmedia_sdp_neg_negotiate(inv.pool_prov, inv.neg);
}

void apply_codec_settings(xqmedia_codec_param &param)
{
    const xqsua_media_config &config = library().media_config;
    // Zero means no wish for the one and an unknown frame length for the other, which would also
    // be the divisor. A wish of 60 ms with frames of 20 ms asks for 3 frames per packet, and 50 ms
    // asks for 2, as the division rounds down.
    if (config.ptime_ms != 0 && param.info.frame_time_ms != 0)
        param.setting.frames_per_packet =
            xqmedia_stream_fit_frames_per_packet(param, config.ptime_ms / param.info.frame_time_ms);
    // The setting can only switch detection off; otherwise the negotiated value stands.
    if (config.no_vad)
        param.setting.vad = false;
}

/// Where the description that the transport takes next came from, if signalling tells; it counts that host as the
/// peer's own. Without it the transport only knows less of the peer, so a failure stops nothing.
void tell_peer_carrier(const xqsua_call_media &line)
{
    static_cast<void>(
        logged_for_line(line, "xqmedia_transport_peer_carrier",
                        xqmedia_transport_peer_carrier(line.transport, xqsip_inv_get_peer_carrier(line.call->inv))));
}

xq_status start_transport(xqsua_call_media &line, const exchange &sdp)
{
    // When the session follows another fork, the transport's exchanges so far belong to a
    // different answer and must be forgotten before this one is applied.
    if (line.call->inv->following_fork)
        XQ_TRY(restart_transport(line, sdp.pool));
    tell_peer_carrier(line);
    XQ_TRY(logged_for_line(line, "xqmedia_transport_media_start",
                           xqmedia_transport_media_start(line.transport, sdp.pool, sdp.local, sdp.remote, line.index)));
    xqsua_set_media_tp_state(line, XQSUA_MED_TP_RUNNING);
    // Kept in the line because wrap_in_srtp reads it when the line's transport is next made.
    if (const auto srtp = transport_info(line).srtp)
        line.peer_srtp_use = srtp->peer_use;
    return XQ_SUCCESS;
}

xq_status run_audio(xqsua_call_media &line, const exchange &sdp, const xqmedia_stream_info &info)
{
    // The transport is started even if the stream stays, since the new descriptions may alter what
    // the transport uses.
    XQ_TRY(start_transport(line, sdp));
    // update_audio has already ended a stream that no longer fits, so one that is still here is
    // kept.
    if (!line.stream)
        XQ_TRY(logged_for_line(line, "xqsua_aud_channel_update", xqsua_aud_channel_update(line, info)));

    line.dir = info.dir;
    // Our own hold outranks the peer's. Otherwise, a peer that only sends leaves us only decoding,
    // which counts as its hold.
    if (line.call->local_hold)
        line.status = XQSUA_CALL_MEDIA_LOCAL_HOLD;
    else
        line.status = info.dir == XQMEDIA_DIR_DECODING ? XQSUA_CALL_MEDIA_REMOTE_HOLD : XQSUA_CALL_MEDIA_ACTIVE;
    return XQ_SUCCESS;
}

xq_status update_audio(xqsua_call_media &line, const exchange &sdp)
{
    const int index = static_cast<int>(line.index);
    xqmedia_stream_info info;
    XQ_TRY(logged_for_line(
        line, "xqmedia_stream_info_from_sdp",
        xqmedia_stream_info_from_sdp(&info, sdp.pool, media_endpoint(), sdp.local, sdp.remote, line.index)));
    // Must come before the comparison below, which looks at frames per packet and voice detection;
    // the unadjusted values could make an unchanged stream look different.
    if (info.param)
        apply_codec_settings(*info.param);

    if (library().media_config.always_recreate_streams || stream_differs(line, info))
        xqsua_aud_channel_deinit(line);
    else
        XQ_LOG(4, sender, "Call %d: stream #%d (audio) unchanged.", line.call->index, index);
    // Without a direction the transport is not started, and any stream was ended above, yet the
    // line still succeeds and so counts as media.
    if (info.dir != XQMEDIA_DIR_NONE)
        XQ_TRY(run_audio(line, sdp, info));

    XQ_LOG(4, sender, "Audio updated, stream #%d: %.*s (%.*s)", index, XQ_STR_ARG(info.codec.encoding_name),
           XQ_STR_ARG(xqmedia_sdp_direction_name(info.dir)));
    return XQ_SUCCESS;
}

/// Whether it counts as media, which a line on hold or one that both sides have switched off does too.
bool update_line(xqsua_call_media &line, const exchange &sdp)
{
    if (!sdp.has_line(line.index)) {
        close_transport(line);
        return false;
    }

    const xq_status status = line.type == XQMEDIA_TYPE_AUDIO ? update_audio(line, sdp) : XQMEDIA_EINVALIMEDIATYPE;
    // Port 0 is how SDP marks a line as switched off. The transport goes, but the status stays, so
    // such a line can still count as media.
    if (sdp.local->media[line.index]->desc.port == 0)
        close_transport(line);
    if (status != XQ_SUCCESS)
        XQ_PERROR(1, sender, status, "Error updating media call%02d:%d", line.call->index,
                  static_cast<int>(line.index));
    return status == XQ_SUCCESS;
}

void activate_provisional_lines(media_channel &media)
{
    media.active_count = media.provisional_count;
    media.audio = nullptr;
    for (xqsua_call_media &line : media.lines) {
        if (line.index >= media.active_count)
            close_transport(line);
        // Recorded after the closing above, so it shows whether the line still has a transport.
        // The first line with a direction then becomes the call's audio line.
        line.active = {line.type, line.tp_state, line.transport != nullptr};
        if (!media.audio && line.dir != XQMEDIA_DIR_NONE)
            media.audio = &line;
    }
}

} // namespace

xq_status xqsua_media_channel_update(xqsua_call &call, const xqmedia_sdp_session *local,
                                     const xqmedia_sdp_session *remote)
{
    XQ_TRY(check_media_allowed(call));
    XQ_LOG(4, sender, "Call %d: updating media..", call.index);
    const xq::log_indent indent;
    const release_deferral deferral{call};

    const xq::owned_pool scratch = create_sdp_pool();
    const xqmedia_sdp_session *trimmed = trim_answer(call, scratch.get(), *local);
    const exchange sdp{scratch.get(), trimmed ? trimmed : local, remote};

    bool has_media = false;
    // The compound assignment does not short-circuit, so every line is updated even after one has
    // counted as media.
    for (xqsua_call_media &line : call.media.provisional())
        has_media |= update_line(line, sdp);
    // This happens even if no line is left, so the active lines reflect what was closed before the
    // failure is returned.
    activate_provisional_lines(call.media);

    if (!has_media)
        return XQMEDIA_SDPNEG_ENOMEDIA;
    return trimmed ? renegotiate(*call.inv, sdp) : XQ_SUCCESS;
}

void xqsua_media_channel_peer_answered(xqsua_call &call, const xqmedia_sdp_session *answer)
{
    for (xqsua_call_media &line : call.media.active()) {
        // A line that is not running has no exchange under way for the answer to add to.
        if (!line.transport || line.tp_state != XQSUA_MED_TP_RUNNING)
            continue;
        // A description without this line says nothing of where its media now come from.
        const xqmedia_sdp_session *described = answer && line.index < answer->media.size() ? answer : nullptr;
        tell_peer_carrier(line);
        static_cast<void>(logged_for_line(line, "xqmedia_transport_peer_answered",
                                          xqmedia_transport_peer_answered(line.transport, described, line.index)));
    }
}
