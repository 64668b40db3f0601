/*
 * Answers the invite session's callbacks about offers and the outcome of negotiation. A peer's
 * offer goes to the application first and, if accepted, is answered from the call's lines; a
 * request for our offer restarts ICE and builds a new description. The outcome is then either
 * applied to the lines and reported to the application, or handled as a failure that may end the
 * call. Offers in either direction are left alone while another media operation is changing the
 * call.
 */
#include <xqsua/call/negotiation.hpp>

#include <xqmedia/sdp/attributes.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsua/call/follow_up.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/media/hold.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/media_update.hpp>
#include <xqsua/call/record/table.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

bool application_accepts(xqsua_call &call, const xqmedia_sdp_session *offer)
{
    if (!callbacks().on_call_rx_offer)
        return true;

    // Cleared before the copy is made, so flags meant for an earlier operation are not carried
    // into this one, while the application can still set them afresh.
    call.setting.flags &= ~XQSUA_CALL_ONE_SHOT_FLAGS;
    int code = XQSIP_SC_OK;
    // The application edits a copy, so whatever it changed is dropped if it turns the offer down.
    xqsua_call_setting setting = call.setting;
    tell(call, callbacks().on_call_rx_offer, offer, &code, &setting);
    if (code != XQSIP_SC_OK) {
        XQ_LOG(4, sender, "Rejecting updated media offer on call %d", call.index);
        return false;
    }
    call.setting = setting;
    return true;
}

// A confirmed call prepares its lines anew for each offer. Before that, lines that already exist
// are used as they are.
xq_status answer_offer(xqsua_call &call, const xqmedia_sdp_session *offer)
{
    // A call that was made without an offer has no lines yet, whichever response brings the peer's.
    if (call.inv->state == XQSIP_INV_STATE_CONFIRMED || call.media.active_count == 0)
        XQ_TRY(logged(sender, "Error re-initializing media channel", xqsua_media_channel_init(call, offer).status));

    const xq::owned_pool scratch = create_sdp_pool();
    xqmedia_sdp_session *answer = nullptr;
    XQ_TRY(logged(sender, "Unable to create local SDP",
                  xqsua_media_channel_create_sdp(call, scratch.get(), offer, &answer).status));
    mirror_null_connections(scratch.get(), *offer, *answer);
    // Comes after the mirroring, so that on a held call the hold form has the last word in the
    // answer.
    if (call.local_hold)
        make_hold_answer(call, scratch.get(), *answer);
    return logged(sender, "Unable to set answer", xqsip_inv_set_sdp_answer(call.inv, answer));
}

/// A peer that asks for an offer is often about to hand it to someone else, who needs fresh credentials.
void restart_ice(xqsua_call &call)
{
    for (xqsua_call_media &line : call.media.active()) {
        // A line without ICE keeps its transport and its exchanges.
        if (!transport_info(line).ice)
            continue;
        // A failure is logged inside, and the loop goes on to the next line.
        restart_transport(line, call.inv->pool_prov);
        XQ_LOG(4, sender, "Restarting ICE for media %d", static_cast<int>(line.index));
    }
}

void on_negotiation_failed(xqsua_call &call, xq_status status)
{
    xqsua_perror(sender, "SDP negotiation has failed", status);
    xqsua_media_prov_clean_up(call);
    // A confirmed call outlives a failed new offer, so only the provisional media are cleaned up
    // for it. A call still being set up has nothing to fall back on and is ended as unsupported
    // media.
    if (!call.ended && call.inv->state != XQSIP_INV_STATE_NULL && call.inv->state != XQSIP_INV_STATE_CONFIRMED)
        hang_up(call, XQSIP_SC_UNSUPPORTED_MEDIA_TYPE);
}

xq_status apply_negotiated_media(xqsua_call &call)
{
    const xqmedia_sdp_session *local = nullptr;
    const xqmedia_sdp_session *remote = nullptr;
    XQ_TRY(logged(sender, "Unable to retrieve currently active local SDP",
                  xqmedia_sdp_neg_get_active_local(call.inv->neg, &local)));
    XQ_TRY(logged(sender, "Unable to retrieve currently active remote SDP",
                  xqmedia_sdp_neg_get_active_remote(call.inv->neg, &remote)));

    // Noted ahead of the update, so the peer's NAT type is already in the call when the media
    // start and the application hears of them.
    note_remote_nat_type(call, *remote);
    return logged(sender, "Unable to create media session", xqsua_media_channel_update(call, local, remote));
}

} // namespace

void on_rx_offer(xqsip_inv_session *inv, const xqmedia_sdp_session *offer)
{
    const held_call call = call_of(inv);
    if (!call)
        return;
    XQ_LOG(4, sender, "Call %d: received updated media offer", call->index);
    const xq::log_indent indent;

    if (xqsua_call_media_is_changing(*call))
        XQ_LOG(1, sender, "Unable to process offer because another media operation is in progress");
    else if (application_accepts(*call, offer) && answer_offer(*call, offer) != XQ_SUCCESS)
        xqsua_media_prov_clean_up(*call);
}

void on_create_offer(xqsip_inv_session *inv, xqmedia_sdp_session **offer)
{
    const held_call call = call_of(inv);
    if (!call)
        return;
    const xq::log_indent indent;

    // Returning here leaves `*offer` untouched, so the session gets no description from us.
    if (xqsua_call_media_is_changing(*call)) {
        XQ_LOG(1, sender, "Unable to create offer because another media operation is in progress");
        return;
    }
    // Has to come before the offer is built, or the offer would carry the old ICE credentials.
    restart_ice(*call);

    if (call->local_hold)
        XQ_LOG(4, sender, "Call %d: call is on-hold locally, creating call-hold SDP ", call->index);
    else
        XQ_LOG(4, sender, "Call %d: asked to send a new offer", call->index);
    // The offer comes from the session's pool and not from scratch memory, because the session
    // uses it after this function returns.
    logged(sender, "Unable to create local SDP", create_offer(*call, inv->pool_prov, call->local_hold, offer));
}

void on_media_update(xqsip_inv_session *inv, xq_status status)
{
    const held_call call = call_of(inv);
    // An outcome that arrives while the call is being hung up no longer matters.
    if (!call || call->hanging_up)
        return;
    const xq::log_indent indent;

    if (status != XQ_SUCCESS)
        return on_negotiation_failed(*call, status);

    const bool has_media = apply_negotiated_media(*call) == XQ_SUCCESS;
    // Applying the media calls the application, which may have ended the call meanwhile; there is
    // then nothing to hang up or report.
    if (call->ended)
        return;
    if (!has_media) {
        hang_up(*call, XQSIP_SC_NOT_ACCEPTABLE_HERE);
        return;
    }
    // Scheduled before the application is told, so it is already in place if the callback acts on
    // the call.
    schedule_follow_up(*call);
    tell(*call, callbacks().on_call_media_state);
}

void note_remote_nat_type(xqsua_call &call, const xqmedia_sdp_session &remote)
{
    if (library().config.nat_type_in_sdp == XQSUA_NAT_IN_SDP_OFF)
        return;

    const xqmedia_sdp_attr *attribute = xqmedia_sdp_attr_find(remote.attr, "X-nat");
    // Only the first character is read: "3" gives 3, and "-5" gives -3 from its minus sign, which
    // is out of range and ends as unknown. A missing or empty attribute gives 0.
    const int number = attribute && !attribute->value.empty() ? attribute->value[0] - '0' : 0;
    const bool is_type = number >= 0 && number <= XQ_STUN_NAT_TYPE_PORT_RESTRICTED;
    call.remote_nat_type = is_type ? static_cast<xq_stun_nat_type>(number) : XQ_STUN_NAT_TYPE_UNKNOWN;
    XQ_LOG(5, sender, "Call %d: remote NAT type is %d (%s)", call.index, call.remote_nat_type,
           xq_stun_get_nat_name(call.remote_nat_type));
}

} // namespace xqsua
