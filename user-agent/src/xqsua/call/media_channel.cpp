/*
 * Sets up and tears down a call's media lines around an SDP exchange. Initialisation drops what an
 * earlier exchange left, chooses the lines and their types, creates transports, waits for ICE
 * gathering and then completes the transports. With a callback it does not wait but returns
 * XQ_EPENDING, and on_transport_ready later picks up at the completion step. The provisional state
 * changes along the way, while a line's `active` record keeps what a failure has to restore.
 */
#include <xqsua/call/media_channel.hpp>

#include <xqsip/message/errors.hpp>
#include <xqsua/call/media/events.hpp>
#include <xqsua/call/media/ranking.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/core/workers.hpp>

#include <algorithm>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr const char *sender = media_sender;
constexpr auto gathering_poll_interval = 10ms;

constexpr media_result no_usable_line{xqsip_status_from_code(XQSIP_SC_NOT_ACCEPTABLE_HERE),
                                      XQSIP_SC_NOT_ACCEPTABLE_HERE};

// Choosing lines. Each way gives the provisional lines their types, and returns the audio lines with the number of
// those that get a transport.

audio_ranking follow_description(xqsua_call &call, const xqmedia_sdp_session &sdp)
{
    media_channel &media = call.media;
    // The count does not shrink here: a call with three lines keeps three when the description has
    // two, and the third keeps its type.
    media.provisional_count = std::max(media.provisional_count, sdp.media.size());
    for (std::size_t index = 0; index < sdp.media.size(); ++index)
        media.lines[index].type = media_type_of(*sdp.media[index]);
    return rank_audio_lines(sdp, account_setting(call, &xqsua_acc_config::use_srtp));
}

/// Null when the description is full.
xqsua_call_media *append_line(media_channel &media, xqmedia_type type)
{
    if (media.provisional_count == media.lines.size())
        return nullptr;
    xqsua_call_media &line = media.lines[media.provisional_count++];
    line.type = type;
    return &line;
}

void fill_up_audio(xqsua_call &call, audio_ranking &audio)
{
    while (audio.lines.size() < call.setting.audio_count) {
        const xqsua_call_media *line = append_line(call.media, XQMEDIA_TYPE_AUDIO);
        if (!line)
            break;
        audio.lines.push_back(line->index);
    }
    // This replaces the count by score with the one that the setting asks for. A call with one
    // audio line and a setting of two gains a line and has both enabled; with three lines and a
    // setting of one, the best ranked is enabled and create_transports disables the others.
    audio.usable = std::min(call.setting.audio_count, static_cast<unsigned>(audio.lines.size()));
}

/// Every usable line gets a transport, since the setting that counts may come only with the answer.
audio_ranking choose_for_answer(xqsua_call &call, const xqmedia_sdp_session &offer)
{
    const audio_ranking audio = follow_description(call, offer);
    call.media.remote_audio_count = audio.usable;
    return audio;
}

audio_ranking choose_for_later_offer(xqsua_call &call, const xqmedia_sdp_session &active)
{
    // The active lines keep their indexes and new ones go after them, since a later offer must not
    // drop or reorder media lines (RFC 3264 8).
    audio_ranking audio = follow_description(call, active);
    fill_up_audio(call, audio);
    return audio;
}

audio_ranking choose_for_first_offer(xqsua_call &call)
{
    audio_ranking audio;
    fill_up_audio(call, audio);
    for (unsigned added = 0; added < call.setting.video_count && append_line(call.media, XQMEDIA_TYPE_VIDEO);)
        ++added;
    // Neither the video lines nor this audio line enter the ranking, so create_transports marks
    // them disabled.
    if (call.setting.audio_count == 0 && (call.setting.flags & XQSUA_CALL_INCLUDE_DISABLED_MEDIA))
        append_line(call.media, XQMEDIA_TYPE_AUDIO);
    return audio;
}

audio_ranking choose_lines(xqsua_call &call, const xqmedia_sdp_session *offer)
{
    call.media.remote_offerer = offer != nullptr;
    if (offer)
        return choose_for_answer(call, *offer);

    const xqmedia_sdp_session *active = nullptr;
    if (call.is_confirmed() && xqmedia_sdp_neg_get_active_local(call.inv->neg, &active) == XQ_SUCCESS)
        return choose_for_later_offer(call, *active);
    return choose_for_first_offer(call);
}

// Their transports

xq_status create_transports(xqsua_call &call, const audio_ranking &audio)
{
    // A setting without audio disables the lines even if the offer has usable ones. An enabled
    // line that already has a transport keeps it.
    const unsigned enabled_count = call.setting.audio_count == 0 ? 0 : audio.usable;
    for (xqsua_call_media &line : call.media.provisional()) {
        if (!audio.is_among_first(enabled_count, line.index))
            xqsua_set_media_tp_state(line, XQSUA_MED_TP_DISABLED);
        else if (!line.transport)
            XQ_TRY(xqsua_call_media_init(line));
    }
    if (!audio.lines.empty())
        XQ_LOG(4, sender, "Media index %d selected for audio call %d", static_cast<int>(audio.lines.front()),
               call.index);
    return XQ_SUCCESS;
}

bool is_gathering(const xqsua_call &call)
{
    return std::ranges::any_of(call.media.provisional(),
                               [](const xqsua_call_media &line) { return line.tp_status == XQ_EPENDING; });
}

/// The thread polls itself: it may be the only worker, and any other may be waiting for the dialog that it holds.
xq_status await_gathering(xqsua_call &call)
{
    const library_unlock_guard unlocked;
    // Events are delivered before each test, because it is their delivery that ends a line's
    // pending state, as on_gathering_ended does in media_ice.cpp. The call can end while the
    // library is unlocked, so that is tested as well.
    for (deliver_media_events(call); is_gathering(call) && !call.ended; deliver_media_events(call))
        xqsua_handle_events(gathering_poll_interval);
    if (!call.ended)
        return XQ_SUCCESS;
    XQ_LOG(4, sender, "Media transport initialization cancelled because call has been disconnected");
    return XQ_ECANCELLED;
}

media_result complete_transports(xqsua_call &call, const xqmedia_sdp_session *offer)
{
    const xq::owned_pool scratch = create_sdp_pool();
    for (xqsua_call_media &line : call.media.provisional())
        if (line.tp_state == XQSUA_MED_TP_CREATING)
            if (const media_result result = complete_transport(line, scratch.get(), offer); !result.ok())
                return result;
    return {};
}

media_result prepare_lines(xqsua_call &call, const xqmedia_sdp_session *offer, media_ready_callback on_ready)
{
    const audio_ranking audio = choose_lines(call, offer);
    // An answer needs a usable audio line, but an offer may consist of disabled lines alone. A
    // first offer with no audio, no video and no XQSUA_CALL_INCLUDE_DISABLED_MEDIA has no line to
    // show, and stops here.
    if (offer ? audio.usable == 0 : call.media.provisional_count == 0)
        return no_usable_line;
    if (const xq_status status = create_transports(call, audio); status != XQ_SUCCESS)
        return {status};

    // The callback is stored when there is something to wait for. Otherwise the result is returned
    // directly and the callback does not run.
    if (is_gathering(call)) {
        call.media.on_ready = on_ready;
        if (const xq_status status = on_ready ? XQ_EPENDING : await_gathering(call); status != XQ_SUCCESS)
            return {status};
    }
    return complete_transports(call, offer);
}

void restore_line(xqsua_call_media &line)
{
    // A transport that the active record also has belongs to the negotiated media, and stays open.
    if (!line.active.has_transport)
        close_transport(line);
    line.type = line.active.type;
    xqsua_set_media_tp_state(line, line.active.tp_state);
}

} // namespace

xq_status check_media_allowed(const xqsua_call &call)
{
    if (xqsua_get_state() != XQSUA_STATE_RUNNING)
        return XQ_EBUSY;
    return call.ended ? XQSIP_ESESSIONTERMINATED : XQ_SUCCESS;
}

const xqmedia_sdp_session *pending_remote_offer(const xqsua_call &call)
{
    const xqmedia_sdp_session *offer = nullptr;
    if (call.negotiation() == XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER)
        xqmedia_sdp_neg_get_neg_remote(call.inv->neg, &offer);
    return offer;
}

void cut_provisional_lines(xqsua_call &call, std::size_t count)
{
    media_channel &media = call.media;
    // Lines go from the last one back, and the lowered count is the index of the line to restore.
    // A `count` at or above the present one changes nothing.
    while (media.provisional_count > count)
        restore_line(media.lines[--media.provisional_count]);
}

void on_transport_ready(xqsua_call &call)
{
    // Lines finish gathering one by one, and the last of them carries on for the whole call.
    if (!call.media.is_preparing() || is_gathering(call))
        return;

    const release_deferral deferral{call};
    const media_result result = complete_transports(call, pending_remote_offer(call));
    if (!result.ok())
        xqsua_media_prov_clean_up(call);
    // The callback is taken out before it runs, so that it can start another initialisation that
    // stores its own. For a call that has ended it is dropped without being run.
    if (const media_ready_callback on_ready = std::exchange(call.media.on_ready, nullptr); !call.ended)
        on_ready(call, result);
}

} // namespace xqsua

using namespace xqsua;

media_result xqsua_media_channel_init(xqsua_call &call, const xqmedia_sdp_session *offer, media_ready_callback on_ready)
{
    if (const xq_status status = check_media_allowed(call); status != XQ_SUCCESS)
        return {status, XQSIP_SC_SERVICE_UNAVAILABLE};
    XQ_LOG(4, sender, "Call %d: %sinitializing media..", call.index, call.is_confirmed() ? "re" : "");
    const xq::log_indent indent;
    const release_deferral deferral{call};

    xqsua_media_prov_clean_up(call);
    const media_result result = prepare_lines(call, offer, on_ready);
    // XQ_EPENDING is no failure: on_transport_ready still needs the provisional lines.
    if (!result.ok() && result.status != XQ_EPENDING)
        xqsua_media_prov_clean_up(call);
    return result;
}

void xqsua_media_prov_clean_up(xqsua_call &call)
{
    const release_deferral deferral{call};
    media_channel &media = call.media;
    if (media.provisional_count > media.active_count)
        XQ_LOG(4, sender, "Call %d: cleaning up provisional media, prov_med_cnt=%d, med_cnt=%d", call.index,
               static_cast<int>(media.provisional_count), static_cast<int>(media.active_count));

    // Lines with an active counterpart are restored too, as their type or state may have changed.
    // That leaves a count of 0, which is then set back to the active one.
    cut_provisional_lines(call, 0);
    media.provisional_count = media.active_count;
}

void xqsua_media_channel_deinit(xqsua_call &call)
{
    XQ_LOG(4, sender, "Call %d: deinitializing media..", call.index);
    const xq::log_indent indent;
    const release_deferral deferral{call};

    media_channel &media = call.media;
    media.on_ready = nullptr;
    // This goes through the whole array and not just the counted lines, so it does not depend on
    // how far an exchange had come.
    for (xqsua_call_media &line : media.lines) {
        close_transport(line);
        line.active = {};
    }
    media.audio = nullptr;
    media.active_count = media.provisional_count = 0;
}

bool xqsua_call_media_is_changing(const xqsua_call &call)
{
    return call.media.provisional_count > call.media.active_count || is_gathering(call);
}
