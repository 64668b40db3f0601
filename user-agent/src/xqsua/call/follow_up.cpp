/*
 * Makes the offers that follow a finished negotiation. A timer armed by schedule_follow_up holds
 * the call and looks at its state; if the transport address has moved after ICE, or the peer's
 * answer lists several codecs, one new offer covers both purposes. The offer goes out as UPDATE
 * where the peer allows it, else as re-INVITE. The timer and the counters live in the call's
 * follow_up record, so a look that finds the time wrong simply returns or arms the timer again.
 */
#include <xqsua/call/follow_up.hpp>

#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqsip-session/invite_messages.hpp>
#include <xqsip/endpoint/endpoint.hpp>
#include <xqsua/call/media/codec_lock.hpp>
#include <xqsua/call/media/hold.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/record/table.hpp>

#include <algorithm>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

/// A peer that goes on answering with several codecs is left alone after so many.
constexpr unsigned max_attempts = 5;
constexpr auto retry_delay = 200ms;

// Reasons for one offer. Both may be set, and then a single request serves them together.
struct purposes {
    bool ice_update = false;
    bool codec_lock = false;
};

bool peer_allows_update(const xqsua_call &call)
{
    return xqsip_dlg_remote_has_cap(call.dialog, XQSIP_H_ALLOW, {}, "UPDATE") == XQSIP_DIALOG_CAP_SUPPORTED;
}

bool is_running_ice_checks(const xqsua_call_media &line)
{
    const auto ice = transport_info(line).ice;
    return ice && ice->state == XQ_ICE_STRANS_STATE_NEGO;
}

// Only the controlling side announces the result, and only once ICE is running. With always_update
// one offer is due even if the address is unchanged; otherwise it takes a difference between the
// transport's address and the one last written in the SDP.
bool needs_ice_update(const xqsua_call_media &line)
{
    const xqmedia_transport_info info = transport_info(line);
    if (!info.ice || info.ice->state != XQ_ICE_STRANS_STATE_RUNNING || info.ice->role != XQ_ICE_SESS_ROLE_CONTROLLING)
        return false;
    const bool always = account_setting(*line.call, &xqsua_acc_config::ice).always_update;
    return (always && !line.call->follow_up.ice_update_sent) || info.sock_info.rtp_addr_name != line.sdp_address;
}

bool needs_codec_lock(xqsua_call &call)
{
    const xqmedia_sdp_session *remote = nullptr;
    // Applies only when the peer was the answerer. Each lock offer sent raises attempts, so after
    // the fifth the test 5 >= 5 ends the exchange with a peer that keeps answering with several
    // codecs.
    if (!account_setting(call, &xqsua_acc_config::lock_codec) || call.follow_up.attempts >= max_attempts ||
        !xqmedia_sdp_neg_was_answer_remote(call.inv->neg) ||
        xqmedia_sdp_neg_get_active_remote(call.inv->neg, &remote) != XQ_SUCCESS)
        return false;

    const bool needed = std::ranges::any_of(call.media.active(), [&](const xqsua_call_media &line) {
        return line.stream && lists_several_codecs(*remote->media[line.index]);
    });
    // An answer with a single codec restores the full number of attempts for later negotiations.
    if (!needed)
        call.follow_up.attempts = 0;
    return needed;
}

/// The offer is not the user's, so it must neither set nor release anyone's hold.
void keep_direction(xq_pool *pool, const xqsua_call_media &line, const xqmedia_sdp_session &active,
                    xqmedia_sdp_media &offered)
{
    xqmedia_sdp_media_set_direction(pool, &offered, line.dir);
    // A line without direction may have been announced with a null connection address; the offer
    // repeats that form if the active description used it.
    if (line.dir == XQMEDIA_DIR_NONE && has_null_connection(active, *active.media[line.index]))
        set_null_connection(pool, offered);
}

xq_status create_follow_up_offer(xqsua_call &call, xq_pool *pool, purposes wanted, xqmedia_sdp_session **out)
{
    const xqmedia_sdp_session *active = nullptr;
    XQ_TRY(logged(sender, "Unable to create local SDP", create_offer(call, pool, false, out)));
    XQ_TRY(xqmedia_sdp_neg_get_active_local(call.inv->neg, &active));

    const xqmedia_sdp_session &offer = **out;
    // The loop below indexes both descriptions with line.index, so their line counts must match
    // the call's. With two active lines and three in the offer, the result is
    // XQMEDIA_SDPNEG_EINSTATE and nothing is sent.
    if (offer.media.size() != call.media.active_count || active->media.size() != call.media.active_count)
        return XQMEDIA_SDPNEG_EINSTATE;

    for (const xqsua_call_media &line : call.media.active()) {
        xqmedia_sdp_media &offered = *offer.media[line.index];
        // The formats come from the active local description, since the fresh offer may list every
        // codec again.
        if (wanted.codec_lock && line.stream)
            lock_to_first_codec(pool, *active->media[line.index], offered);
        keep_direction(pool, line, *active, offered);
    }
    return XQ_SUCCESS;
}

xq_status send_follow_up(xqsua_call &call, purposes wanted)
{
    const bool by_update = peer_allows_update(call);
    XQ_LOG(4, sender, "Call %d sending %s for updating %s%s%s", call.index, by_update ? "UPDATE" : "re-INVITE",
           wanted.ice_update ? "ICE transport address after ICE negotiation" : "",
           wanted.ice_update && wanted.codec_lock ? " and " : "",
           wanted.codec_lock ? "media session to use only one codec" : "");

    // A re-INVITE cannot start while another INVITE transaction is open, so the offer is put off
    // by 200 ms. Postponements use the same counter as lock offers: from 3 it goes to 4 and the
    // timer is armed, from 4 it goes to 5 and it is not.
    if (!by_update && call.inv->invite_tsx) {
        if (++call.follow_up.attempts < max_attempts)
            schedule_follow_up(call, retry_delay);
        return XQ_SUCCESS;
    }

    const xq::owned_pool scratch = create_sdp_pool();
    xqmedia_sdp_session *offer = nullptr;
    XQ_TRY(create_follow_up_offer(call, scratch.get(), wanted, &offer));

    xqsip_tx_data *request = nullptr;
    const auto create = by_update ? xqsip_inv_update : xqsip_inv_reinvite;
    XQ_TRY(logged(sender, "Error creating UPDATE/re-INVITE", create(call.inv, {}, offer, &request)));
    apply_msg_data(request, nullptr);
    XQ_TRY(logged(sender, "Error sending UPDATE/re-INVITE", xqsip_inv_send_msg(call.inv, request)));

    // Recorded only after a successful send; an earlier failure leaves both counters as they were.
    if (wanted.ice_update)
        call.follow_up.ice_update_sent = true;
    if (wanted.codec_lock)
        ++call.follow_up.attempts;
    return XQ_SUCCESS;
}

/// Whatever holds it up, be it an open offer or running checks, schedules it again when it ends.
void follow_up_if_needed(xqsua_call &call)
{
    if (call.negotiation() != XQMEDIA_SDP_NEG_STATE_DONE || xqsua_call_media_is_changing(call) || call.inv->cause != 0)
        return;
    // Before confirmation only UPDATE can carry a new offer. Without it the call is marked as
    // waiting, and no timer is armed here.
    if (call.inv->state < XQSIP_INV_STATE_CONFIRMED && !peer_allows_update(call)) {
        call.follow_up.awaits_confirmation = true;
        return;
    }
    if (std::ranges::any_of(call.media.active(), is_running_ice_checks))
        return;

    // Both checks run even if the first is true, because needs_codec_lock also resets the
    // attempts.
    const purposes wanted{std::ranges::any_of(call.media.active(), needs_ice_update), needs_codec_lock(call)};
    if (wanted.ice_update || wanted.codec_lock)
        send_follow_up(call, wanted);
}

void reinv_timer_cb(xq_timer_heap *, xq_timer_entry *entry)
{
    const held_call call{static_cast<xqsua_call *>(entry->user_data)};
    const xq::log_indent indent;
    // The claim is made with the call held, as scheduling and cancelling are, so an entry that no
    // longer counts does nothing.
    if (xq_timer_entry_claim(entry))
        follow_up_if_needed(*call);
}

} // namespace

void schedule_follow_up(xqsua_call &call, std::chrono::milliseconds delay)
{
    constexpr int armed = 1;
    xq_timer_entry &timer = call.follow_up.timer;
    // The callback doubles as the mark of an initialised entry, which is set up once, on first
    // use.
    if (!timer.callback)
        xq_timer_entry_init(&timer, 0, &call, reinv_timer_cb);
    if (!call.ended)
        xqsip_endpt_schedule_timer(xqsua_get_endpt(), &timer, delay, armed, call.dialog->grp_lock);
}

void cancel_follow_up(xqsua_call &call)
{
    xqsip_endpt_cancel_timer(xqsua_get_endpt(), &call.follow_up.timer);
}

} // namespace xqsua
