// From an INVITE outside any dialog to an incoming call. Whichever way it goes, the caller gets a response.
#include <xqsua/call/subsystem.hpp>

#include <xqsip-session/invite_messages.hpp>
#include <xqsip-session/invite_verify.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/call/answer.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/negotiation.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/refusal.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/call/replacement.hpp>
#include <xqsua/call/session_policy.hpp>
#include <xqsua/call/unanswered.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

// Before there is a dialog. Whatever returns false, or no call, has refused the INVITE.

bool check_body(xqsip_rx_data *invite)
{
    // An INVITE without a body is valid: the caller leaves the offer to us.
    if (!invite->msg_info.msg->body)
        return true;

    const xqsip_rdata_sdp_info &offer = xqsip_rdata_get_sdp_info(invite);
    if (offer.sdp && !offer.sdp->media.empty())
        return true;

    if (offer.sdp) {
        refuse_statelessly(invite, XQSIP_SC_BAD_REQUEST, "Missing media in SDP");
    } else if (!offer.body.empty()) {
        // Here the body was taken as SDP but could not be parsed, which gives 400 with the
        // parser's error as a warning. An empty offer.body means that the content is of another
        // type, and gives 415 with the accepted type.
        xqsua_perror(sender, "Bad SDP in incoming INVITE", offer.sdp_err);
        refuse_statelessly(invite, XQSIP_SC_BAD_REQUEST, "Bad SDP", warning_about(invite, offer.sdp_err));
    } else {
        XQ_LOG(1, sender, "Unknown Content-Type in incoming INVITE");
        xqsip_generic_array_hdr *accept = xqsip_accept_hdr_create(invite->tp_info.pool);
        accept->values.push_back("application/sdp");
        refuse_statelessly(invite, XQSIP_SC_UNSUPPORTED_MEDIA_TYPE, {}, accept);
    }
    return false;
}

/// Settles the session's options between what the account wants and what the caller does.
bool agree_on_options(xqsip_rx_data *invite, const xqsua_acc_config &account, unsigned &options)
{
    // A caller may require session timers even of an account that would not use them by itself.
    options = session_options(account) | XQSIP_INV_SUPPORT_TIMER | (account.ice.enabled ? XQSIP_INV_SUPPORT_ICE : 0U);

    xqsip::tdata_ref refusal;
    // The options go in as what we support and come back adjusted to what the caller asks, so the
    // account's preferences are applied only afterwards.
    if (xqsip_inv_verify_request(invite, &options, nullptr, nullptr, nullptr, xqsua_get_endpt(), refusal.out()) !=
        XQ_SUCCESS) {
        refuse_statelessly(invite, std::move(refusal));
        return false;
    }

    // Timer support was offered just for this check. An account with timers inactive drops it
    // again unless they turned out to be required.
    if (account.use_timer == XQSUA_SIP_TIMER_INACTIVE && !(options & XQSIP_INV_REQUIRE_TIMER))
        options &= ~XQSIP_INV_SUPPORT_TIMER;
    // Reliable provisional responses become mandatory for this session once the caller lists
    // 100rel as supported.
    if (account.require_100rel == XQSUA_100REL_WHEN_SUPPORTED &&
        xqsip_generic_array_hdr_contains(invite->msg_info.supported, "100rel"))
        options |= XQSIP_INV_REQUIRE_100REL;
    return true;
}

// On success the dialog comes back locked, and the lock stays with the caller's object while the
// session is built on it.
bool create_dialog(xqsip_rx_data *invite, const xqsua_acc &account, xqsip::locked_dialog &dialog)
{
    xq_str contact;
    xq_status status = logged(sender, "Unable to generate Contact header",
                              create_uas_contact(invite->tp_info.pool, account, invite, &contact));
    if (status == XQ_SUCCESS)
        status = xqsip_dlg_create_uas(xqsip_ua_instance(), invite, contact, &dialog);

    if (status == XQ_SUCCESS)
        configure_dialog(account, dialog.get());
    else if (status != XQ_EEXISTS) // Else it is a repetition, and another thread has the first.
        refuse_statelessly(invite, XQSIP_SC_INTERNAL_SERVER_ERROR);
    return status == XQ_SUCCESS;
}

/// A sips URI protects nothing that has come over a plain transport.
xqsua_secure_level secure_level_of(const xqsip_rx_data &invite)
{
    if (!invite.tp_info.transport->is_secure())
        return XQSUA_SECURE_NONE;
    // For example, a sips URI over TLS counts as end to end, a sip URI over TLS as transport only,
    // and a sips URI over UDP as none.
    return xqsip_uri_is_sips(invite.msg_info.msg->request.uri) ? XQSUA_SECURE_END_TO_END : XQSUA_SECURE_TRANSPORT;
}

// Turns an acceptable INVITE into a held call. The steps go from stateless checks to dialog,
// session and slot, so the slot is filled only when nothing more can fail.
held_call open_call(xqsip_rx_data *invite, slot_reservation &slot)
{
    const xqsua_acc_id account_id = xqsua_acc_find_for_incoming(invite);
    if (!check_body(invite))
        return {};

    // Held from the lookup to the end, since the account pointer is used up to slot.fill.
    const library_guard guard;
    const xqsua_acc *account = find_account(account_id);
    if (!account) {
        refuse_statelessly(invite, XQSIP_SC_TEMPORARILY_UNAVAILABLE);
        return {};
    }
    unsigned options = 0;
    xqsip::locked_dialog dialog;
    if (!agree_on_options(invite, account->cfg(), options) || !create_dialog(invite, *account, dialog))
        return {};

    xqsip_inv_session *inv = nullptr;
    if (const xq_status status = xqsip_inv_create_uas(dialog.get(), invite, nullptr, options, &inv)) {
        xqsip_hdr_list headers;
        headers.push_back(warning_about(invite, status));
        // From here on a dialog exists, so the refusal goes through it and not statelessly.
        xqsip_dlg_respond(dialog.get(), invite, XQSIP_SC_INTERNAL_SERVER_ERROR, {}, &headers);
        return {};
    }

    held_call call = slot.fill(dialog.get(), *account);
    call->inv = inv;
    call->secure_level = secure_level_of(*invite);
    return call;
}

// With a session, of which the application has not been told yet.

/// Fails as well when the session timer has made a refusal of it, which has been sent then.
xq_status send_trying(xqsua_call &call, xqsip_rx_data *invite)
{
    xqsip_tx_data *response = nullptr;
    // The verdict and the response are separate: a failing verdict may still come with a response.
    // That response is sent first, and then the verdict is returned so that start gives the call
    // up.
    const xq_status verdict = xqsip_inv_initial_answer(call.inv, invite, XQSIP_SC_TRYING, {}, nullptr, &response);
    if (!response)
        return xqsua_perror(sender, "Unable to send answer to incoming INVITE", verdict);
    XQ_TRY(logged(sender, "Unable to send 100 response", xqsip_inv_send_msg(call.inv, response)));
    return verdict;
}

// Gives up a call that has not been announced. If the session is still in its null state, the
// response goes through the dialog; if a refusal has already disconnected it, neither step applies
// and only the release is left.
void refuse(xqsua_call &call, xqsip_rx_data *invite, int code)
{
    if (call.inv->state == XQSIP_INV_STATE_NULL)
        xqsip_dlg_respond(call.dialog, invite, code);
    // The state is read anew, as the response above may have changed it.
    if (call.inv->state != XQSIP_INV_STATE_DISCONNECTED)
        xqsip_inv_terminate(call.inv, code, false);
    release_call(call);
}

/// Without an offer the media waits for the application's setting, unless no application is going to answer.
media_result start_media(xqsua_call &call)
{
    const xqmedia_sdp_session *offer = pending_remote_offer(call);
    // A call that replaces another is answered by the library, so its media is prepared even
    // without an offer.
    if (!offer && !call.replaced)
        return {};
    if (offer)
        note_remote_nat_type(call, *offer);

    const media_result prepared = prepare_callee_media(call);
    // Pending preparation counts as success here. The call goes on without its media described,
    // and announce must allow for that.
    if (prepared.status == XQ_EPENDING)
        return {};
    return prepared.ok() ? media_result{describe_callee_media(call).status, XQSIP_SC_NOT_ACCEPTABLE} : prepared;
}

void announce(xqsua_call &call, xqsip_rx_data *invite)
{
    const auto on_incoming_call = callbacks().on_incoming_call;
    // A hangup may have come while the session could not yet carry it. It is carried out now with
    // the stored status: a hangup with 486 ends the call with 486, one with 0 has been stored as
    // 487.
    if (call.hanging_up)
        hang_up(call, call.last_code, call.last_text);
    else if (!call.replaced && on_incoming_call)
        on_incoming_call(call.acc_id, call.index, invite);
    else if (!call.replaced)
        hang_up(call, XQSIP_SC_TEMPORARILY_UNAVAILABLE);
    else if (!call.media.is_preparing())
        answer_replacement(call);
}

// The order matters. Media, session timer and the 100 response may each still fail, and refuse
// then ends a call that the application has not heard of. Only after them is the session linked,
// the time for an answer limited and the call announced.
void start(xqsua_call &call, xqsip_rx_data *invite)
{
    if (const media_result media = start_media(call); !media.ok())
        return refuse(call, invite, media.sip_code);
    if (init_session_timer(call) != XQ_SUCCESS || send_trying(call, invite) != XQ_SUCCESS)
        return refuse(call, invite, XQSIP_SC_INTERNAL_SERVER_ERROR);

    link_session(call);
    limit_unanswered_call(call, *invite);
    announce(call, invite);
}

void take_invite(xqsip_rx_data *invite)
{
    XQ_LOG(4, sender, "Incoming %s", xqsip_rx_data_get_info(invite));
    const xq::log_indent indent;

    // The slot is reserved before anything else, so a full table costs no more than a 486.
    slot_reservation slot;
    if (!slot) {
        refuse_statelessly(invite, XQSIP_SC_BUSY_HERE);
        XQ_LOG(2, sender, "Unable to accept incoming call (too many calls)");
        return;
    }
    replacement granted;
    // Replaces is checked before a dialog is created; on failure the INVITE has already had its
    // response.
    if (!check_replaces(invite, granted))
        return;
    // The call stays held until the end of this block, through the announcement to the
    // application.
    if (const held_call call = open_call(invite, slot)) {
        remember_replaced_call(*call, std::move(granted));
        start(*call, invite);
    }
}

} // namespace

// Returns true once the INVITE has been dealt with, even by a refusal. False leaves requests that
// belong to a dialog or transaction to other handlers.
bool on_incoming_invite(xqsip_rx_data *invite)
{
    if (xqsip_rdata_get_dlg(invite) || xqsip_rdata_get_tsx(invite))
        return false;

    if (is_closing())
        refuse_statelessly(invite, XQSIP_SC_TEMPORARILY_UNAVAILABLE);
    else
        take_invite(invite);
    return true;
}

} // namespace xqsua
