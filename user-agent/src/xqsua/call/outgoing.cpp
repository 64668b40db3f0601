/*
 * Places an outgoing call in two stages. place_call first opens the call under the library's lock,
 * which yields a slot, a dialog and a record in that dialog, held through held_call. Then start
 * prepares the media, and send_invite creates the session and sends the INVITE, either at once or
 * later from on_media_ready when the transports were still pending. Once there is a record, a
 * failure goes to abandon, which tells the application only when the call's id has already been
 * given out.
 */
#include <xqsua/call/outgoing.hpp>

#include <xqsip-session/invite_messages.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsua/account/local_address.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/call/session_policy.hpp>
#include <xqsua/call/transferee.hpp>
#include <xqsua/media/engine.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

/// It is judged by the parsed URIs, since it decides whether SRTP keys may be sent and a peer's Refer-To can be any
/// text.
xqsua_secure_level secure_level_of(const xqsip_dialog &dialog)
{
    // A sips target is tested first because it outranks the transport. Otherwise only the next hop
    // counts: if that hop is a SIP URI with ";transport=TLS", in any letter case, the result is
    // XQSUA_SECURE_TRANSPORT. A hop that is no SIP URI gives XQSUA_SECURE_NONE.
    if (xqsip_uri_is_sips(dialog.target))
        return XQSUA_SECURE_END_TO_END;
    const xqsip_sip_uri *hop = xqsip_uri_as_sip(next_hop(dialog.route_set, dialog.target));
    return hop && xq::iequals(hop->transport_param, "tls") ? XQSUA_SECURE_TRANSPORT : XQSUA_SECURE_NONE;
}

xq_status check_destination(xq_str destination)
{
    const xq::owned_pool scratch{xqsua_pool_create("tmpcall10", 512, 256)};
    if (!scratch)
        return XQ_ENOMEM;
    // Only the success of the parse matters; the parsed URI goes away with the scratch pool.
    return xqsip_parse_uri(scratch.get(), destination) ? XQ_SUCCESS : XQSIP_EINVALIDREQURI;
}

xq_status open_call(const call_order &order, held_call &call)
{
    const library_guard guard;
    XQ_TRY(ensure_sound_device());

    const xqsua_acc *account = find_account(order.account);
    if (!account)
        return xqsua_perror(sender, "Unable to make call because account is not valid", XQ_EINVALIDOP);
    // The slot is reserved before the dialog exists, because the record needs the dialog's pool.
    // Any return before fill gives the slot back through the destructor.
    slot_reservation slot;
    if (!slot)
        return xqsua_perror(sender, "Error making call", XQ_ETOOMANY);
    XQ_TRY(logged(sender, "Unable to make call", check_destination(order.destination)));

    xqsip::locked_dialog dialog;
    const xq_str target = order.msg_data ? order.msg_data->target_uri : xq_str{};
    XQ_TRY(create_uac_dialog(*account, order.destination, target, sender, "Dialog creation failed", &dialog));

    // fill takes the id out of the reservation, whose destructor then frees nothing. The returned
    // handle holds the dialog itself, so the dialog stays held after the local lock is gone.
    call = slot.fill(dialog.get(), *account);
    call->setting = order.setting;
    call->user_data = order.user_data;
    call->secure_level = secure_level_of(*dialog);
    // The INVITE may leave after place_call has returned, when the caller's data may no longer
    // exist, so the call keeps a copy in its dialog's pool.
    call->invite_data = xqsua_msg_data_clone(dialog->pool, order.msg_data);
    report_progress_to(*call, order.transferor);
    return XQ_SUCCESS;
}

bool makes_offer(const xqsua_call &call)
{
    return !(call.setting.flags & XQSUA_CALL_NO_SDP_OFFER);
}

unsigned caller_options(const xqsua_call &call)
{
    const library_guard guard;
    return session_options(account_slot(call.acc_id).cfg());
}

xq_status create_session(xqsua_call &call)
{
    // The offer is built in this pool, which lasts until the session has been created. With
    // XQSUA_CALL_NO_SDP_OFFER the offer stays null and the session starts without one.
    const xq::owned_pool scratch = create_sdp_pool();
    xqmedia_sdp_session *offer = nullptr;
    if (makes_offer(call) && !call.hanging_up)
        XQ_TRY(logged(sender, "Error initializing media channel",
                      xqsua_media_channel_create_sdp(call, scratch.get(), nullptr, &offer).status));
    // Tested again after the SDP was made, since the call may have been hung up meanwhile. No
    // session is created then, and the caller's failure path releases the call.
    if (call.hanging_up) {
        XQ_LOG(4, sender, "Call has been hung up or media channel has been deinitialized");
        return XQ_ECANCELLED;
    }
    XQ_TRY(logged(sender, "Invite session creation failed",
                  xqsip_inv_create_uac(call.dialog, offer, caller_options(call), &call.inv)));
    return init_session_timer(call);
}

xq_status send_invite(xqsua_call &call)
{
    XQ_TRY(create_session(call));

    xqsip_tx_data *invite = nullptr;
    XQ_TRY(logged(sender, "Unable to create initial INVITE request", xqsip_inv_invite(call.inv, &invite)));
    apply_msg_data(invite, call.invite_data);
    // Linking comes before sending, so that events raised by the send already find the call
    // through call_of.
    link_session(call);
    return xqsip_inv_send_msg(call.inv, invite);
}

/// For a call whose INVITE has not left. Where sending it failed, the session may have reported the end already.
void abandon(xqsua_call &call, bool id_is_known)
{
    if (call.ended)
        return;
    // The code must not stay 0: without a session, describe_state takes 0 for a call that has not
    // begun and any other code for a disconnected one.
    if (call.last_code == 0)
        call.set_last_status(XQSIP_SC_INTERNAL_SERVER_ERROR);
    if (call.inv)
        xqsip_inv_terminate(call.inv, call.last_code, false);
    call.times.disconnected = xq_monotonic_time_get();

    // Without a known id the application learns of the failure from place_call's status alone, so
    // no callback is made.
    if (id_is_known) {
        xqsip_event event{.type = XQSIP_EVENT_USER};
        report_progress(call, XQSIP_INV_STATE_DISCONNECTED, call.last_code);
        tell(call, callbacks().on_call_state, &event);
    }
    release_call(call);
}

void on_media_ready(xqsua_call &call, media_result media)
{
    if (!media.ok()) {
        xq::text_buffer<XQ_ERR_MSG_SIZE * 2> text;
        text << "Media init error: " << xq::status_text{media.status}.c_str();
        // A call that is being hung up keeps the code it already has.
        if (!call.hanging_up)
            call.set_last_status(XQSIP_SC_TEMPORARILY_UNAVAILABLE, text.str());
        xqsua_perror(sender, "Error initializing media channel", media.status);
    }
    // place_call has long reported success and given out the id, so a failure here can reach the
    // application only through abandon's callback.
    if (!media.ok() || send_invite(call) != XQ_SUCCESS)
        abandon(call, true);
}

xq_status start(xqsua_call &call)
{
    if (makes_offer(call)) {
        const xq_status status = xqsua_media_channel_init(call, nullptr, on_media_ready).status;
        // on_media_ready carries on from here. To place_call this counts as success, so its undo
        // is dismissed and the call lives on without a session.
        if (status == XQ_EPENDING)
            return XQ_SUCCESS;
        XQ_TRY(logged(sender, "Error initializing media channel", status));
    }
    return send_invite(call);
}

} // namespace

xq_status place_call(const call_order &order, xqsua_call_id *id)
{
    if (order.destination.empty())
        return XQ_EINVAL;
    XQ_LOG(4, sender, "Making call with acc #%d to %.*s", order.account, XQ_STR_ARG(order.destination));
    const xq::log_indent indent;

    held_call call;
    // Declared after the handle, so it runs while the dialog is still held. Without a call there
    // is nothing to abandon, but open_call may have opened the sound device, which is then checked
    // for idleness.
    xq::scope_exit undo{[&] { call ? abandon(*call, false) : xqsua_snd_check_idle(); }};
    XQ_TRY(open_call(order, call));
    XQ_TRY(start(*call));
    undo.dismiss();

    if (id)
        *id = call->index;
    return XQ_SUCCESS;
}

} // namespace xqsua

xq_status xqsua_call_make_call(xqsua_acc_id account, xq_str destination, const xqsua_call_setting *setting,
                               void *user_data, const xqsua_msg_data *msg_data, xqsua_call_id *id)
{
    // A null setting means the defaults: one audio line and no video. The transferor stays null,
    // as no REFER asks for this call.
    return xqsua::place_call({account, destination, setting ? *setting : xqsua_call_setting{}, user_data, msg_data},
                             id);
}
