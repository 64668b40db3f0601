/*
 * Sends re-INVITEs and UPDATEs within an existing session, to hold the call, to apply a setting or
 * to make a fresh offer. The public functions look the call up by its id, check that no other
 * negotiation is under way, build the offer and pass it to send_reoffer. Local hold is switched
 * before the request leaves, and its earlier value travels in the request's module data.
 * on_reoffer_result finds it there when the final status arrives and puts it back if the request
 * has failed.
 */
#include <xqsua/call/reoffer.hpp>

#include <xqsip-session/invite_messages.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsua/call/in_call.hpp>
#include <xqsua/call/media/hold.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/record/table.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

/// A request that can carry an offer, with what the log says when it fails.
struct offer_method {
    // Both creators have the same signature, so the type of one serves for both.
    decltype(xqsip_inv_reinvite) *create;
    const char *busy_text;
    const char *create_failure;
    const char *send_failure;
};

constexpr offer_method reinvite{
    .create = xqsip_inv_reinvite,
    .busy_text = "Unable to reinvite because another media operation is in progress",
    .create_failure = "Unable to create re-INVITE",
    .send_failure = "Unable to send re-INVITE",
};

constexpr offer_method update{
    .create = xqsip_inv_update,
    .busy_text = "Unable to send UPDATE because another media operation is in progress",
    .create_failure = "Unable to create UPDATE request",
    .send_failure = "Unable to send UPDATE request",
};

struct reoffer {
    /// Null leaves the offer to the peer.
    xqmedia_sdp_session *sdp = nullptr;
    bool holds = false;
    bool updates_contact = false;
    const xqsua_msg_data *msg_data = nullptr;
};

/// Travels with a request that sets or releases hold, also when that is sent again after a challenge.
struct hold_change {
    bool was_held;
};

/// The session would refuse it too, but only after the transports have been told of an offer that never leaves.
xq_status check_turn(const xqsua_call &call, const offer_method &method)
{
    // The two constants are told apart by address. Both requests need a finished negotiation, but
    // only a re-INVITE must also wait until no INVITE transaction is pending.
    const bool is_free =
        call.negotiation() == XQMEDIA_SDP_NEG_STATE_DONE && !(&method == &reinvite && call.inv->invite_tsx);
    return is_free ? XQ_SUCCESS : xqsua_perror(sender, method.create_failure, XQ_EINVALIDOP);
}

/// Empty, which keeps the dialog's, for an account that is gone or has never registered.
std::string account_contact(const xqsua_call &call)
{
    // The account is read under the library lock, and the contact leaves as a string of its own,
    // usable after the lock has gone.
    const library_guard guard;
    const xqsua_acc *account = find_account(call.acc_id);
    return account ? account->registration.contact : std::string{};
}

xq_status send_reoffer(xqsua_call &call, const offer_method &method, const reoffer &offer)
{
    const std::string contact = offer.updates_contact ? account_contact(call) : std::string{};
    xqsip_tx_data *request = nullptr;
    XQ_TRY(logged(sender, method.create_failure, method.create(call.inv, contact, offer.sdp, &request)));
    apply_msg_data(request, offer.msg_data);

    // Hold is switched before the send, so that whatever runs during the send sees the new value.
    // Should the send fail, the old value is put back below.
    const bool was_held = std::exchange(call.local_hold, offer.holds);
    // Only a request that changes hold carries a hold_change. When a plain re-INVITE fails, or one
    // that holds a call already on hold, there is nothing to restore.
    if (was_held != offer.holds)
        request->mod_data[library().module.id] = xq::pool_new<hold_change>(request->pool, was_held);

    const xq_status status = logged(sender, method.send_failure, xqsip_inv_send_msg(call.inv, request));
    if (status != XQ_SUCCESS)
        call.local_hold = was_held;
    return status;
}

xq_status put_on_hold(xqsua_call &call, unsigned options, const xqsua_msg_data *msg_data)
{
    if (!call.is_confirmed()) {
        XQ_LOG(3, sender, "Can not hold call that is not confirmed");
        return XQSIP_ESESSIONSTATE;
    }
    XQ_TRY(check_turn(call, reinvite));

    // The offer lies in this pool, which therefore has to live until send_reoffer has returned.
    const xq::owned_pool scratch = create_sdp_pool();
    reoffer offer{.holds = true, .updates_contact = (options & XQSUA_CALL_UPDATE_CONTACT) != 0, .msg_data = msg_data};
    XQ_TRY(logged(sender, "Unable to create local SDP", create_offer(call, scratch.get(), true, &offer.sdp)));
    return send_reoffer(call, reinvite, offer);
}

xq_status apply_setting(xqsua_call &call, const xqsua_call_setting *setting)
{
    // Without a new setting the call keeps its own, less the one-shot flags: what they asked for
    // in an earlier request must not happen again in this one.
    if (!setting) {
        call.setting.flags &= ~XQSUA_CALL_ONE_SHOT_FLAGS;
        return XQ_SUCCESS;
    }
    call.setting = *setting;
    // An UPDATE can get here before the call is confirmed. Its setting is then merely stored, and
    // the media channel is left as it is.
    if (!call.is_confirmed())
        return XQ_SUCCESS;
    return logged(sender, "Error re-initializing media channel", xqsua_media_channel_init(call, nullptr).status);
}

xq_status offer_present_setting(xqsua_call &call, const offer_method &method, const xqsua_msg_data *msg_data)
{
    const unsigned flags = call.setting.flags;
    // A held call stays held unless XQSUA_CALL_UNHOLD is given. It then makes an offer even with
    // XQSUA_CALL_NO_SDP_OFFER, because the offer is what tells the peer of the hold.
    const bool stays_held = call.local_hold && !(flags & XQSUA_CALL_UNHOLD);
    const bool has_offer = stays_held || !(flags & XQSUA_CALL_NO_SDP_OFFER);

    const xq::owned_pool scratch = create_sdp_pool();
    // A request without an offer says nothing about hold, so it repeats local_hold and
    // send_reoffer sees no change. A held call with both XQSUA_CALL_UNHOLD and
    // XQSUA_CALL_NO_SDP_OFFER thus remains marked as held.
    reoffer offer{.holds = has_offer ? stays_held : call.local_hold,
                  .updates_contact = (flags & XQSUA_CALL_UPDATE_CONTACT) != 0,
                  .msg_data = msg_data};
    if (has_offer)
        XQ_TRY(logged(sender, "Unable to get SDP from media endpoint",
                      create_offer(call, scratch.get(), stays_held, &offer.sdp)));
    else
        xqsua_media_prov_clean_up(call); // The peer's offer decides on the lines.
    return send_reoffer(call, method, offer);
}

xq_status offer_again(xqsua_call &call, const offer_method &method, const xqsua_call_setting *setting,
                      const xqsua_msg_data *msg_data)
{
    // These checks come before the setting or the media are touched, so their returns have nothing
    // to undo.
    if (xqsua_call_media_is_changing(call)) {
        XQ_LOG(1, sender, "%s", method.busy_text);
        return XQ_EINVALIDOP;
    }
    if (&method == &reinvite && !call.is_confirmed()) {
        XQ_LOG(3, sender, "Can not re-INVITE call that is not confirmed");
        return XQSIP_ESESSIONSTATE;
    }
    XQ_TRY(check_turn(call, method));

    // The previous setting is copied here, before apply_setting overwrites it. Each failure from
    // now on restores it and cleans up the provisional media; only a request that has been sent
    // dismisses this.
    xq::scope_exit undo{[&call, previous = call.setting] {
        call.setting = previous;
        xqsua_media_prov_clean_up(call);
    }};
    XQ_TRY(logged(sender, "Failed to apply call setting", apply_setting(call, setting)));
    XQ_TRY(offer_present_setting(call, method, msg_data));
    undo.dismiss();
    return XQ_SUCCESS;
}

void restore_hold(xqsua_call &call, const hold_change &change, int code)
{
    call.local_hold = change.was_held;
    if (change.was_held)
        XQ_LOG(3, sender, "Error releasing hold on call %d (reason=%d)", call.index, code);
    else
        XQ_LOG(3, sender, "Error putting call %d on hold (reason=%d)", call.index, code);
}

} // namespace

void on_reoffer_result(xqsua_call &call, const xqsip_transaction &tsx)
{
    // The first INVITE keeps its lines for the next target, and an offer that is still open has been sent again.
    if (call.media.active_count == 0 || call.negotiation() != XQMEDIA_SDP_NEG_STATE_DONE)
        return;

    // A request that left hold alone has no such data. After a success the value set by
    // send_reoffer stands; after a failure the old one returns. The provisional media are cleaned
    // up either way.
    const auto *change = xqsip::data_of<hold_change>(library().module, tsx.last_tx->mod_data);
    if (change && !xqsip_code_is_success(tsx.status_code))
        restore_hold(call, *change, tsx.status_code);
    xqsua_media_prov_clean_up(call);
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_call_hold(xqsua_call_id id, const xqsua_msg_data *msg_data)
{
    // With no options set, the request keeps the dialog's Contact.
    return xqsua_call_set_hold(id, 0, msg_data);
}

xq_status xqsua_call_set_hold(xqsua_call_id id, unsigned options, const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Putting call %d on hold", id);
    return with_call("xqsua_call_set_hold()", id,
                     [&](xqsua_call &call) { return put_on_hold(call, options, msg_data); });
}

xq_status xqsua_call_reinvite2(xqsua_call_id id, const xqsua_call_setting *setting, const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Sending re-INVITE on call %d", id);
    return with_call("xqsua_call_reinvite2()", id,
                     [&](xqsua_call &call) { return offer_again(call, reinvite, setting, msg_data); });
}

xq_status xqsua_call_update2(xqsua_call_id id, const xqsua_call_setting *setting, const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Sending UPDATE on call %d", id);
    return with_call("xqsua_call_update2()", id,
                     [&](xqsua_call &call) { return offer_again(call, update, setting, msg_data); });
}
