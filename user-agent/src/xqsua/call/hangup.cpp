/*
 * Ends calls from this side, singly, by account or all together. The public functions find and
 * hold a call, then hang_up either ends its SIP session or, if there is none yet, leaves the wish
 * and its code in the call for whoever completes the setup.
 */
#include <xqsua/call/hangup.hpp>

#include <xqsip-session/invite_messages.hpp>
#include <xqsua/call/follow_up.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/subsystem.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

int ending_code(const xqsip_inv_session &inv, int wanted)
{
    // As the response to an INVITE, a code below 300 would not end the call.
    const bool is_response = inv.role == XQSIP_ROLE_UAS && inv.state < XQSIP_INV_STATE_CONNECTING;
    // For an unanswered incoming call, a wanted 200 is passed over and becomes 603, while 486 is
    // kept. With 0, a confirmed call gives 200 and an unanswered outgoing one 487.
    if (wanted != 0 && !(is_response && wanted < XQSIP_SC_MULTIPLE_CHOICES))
        return wanted;
    if (inv.state == XQSIP_INV_STATE_CONFIRMED)
        return XQSIP_SC_OK;
    return inv.role == XQSIP_ROLE_UAS ? XQSIP_SC_DECLINE : XQSIP_SC_REQUEST_TERMINATED;
}

xq_status end_session(xqsip_inv_session *inv, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    xqsip_tx_data *message = nullptr;
    XQ_TRY(logged(sender, "Failed to create end session message",
                  xqsip_inv_end_session(inv, ending_code(*inv, code), reason, &message)));
    // Success without a message means that there is nothing to send now.
    if (!message)
        return XQ_SUCCESS;
    apply_msg_data(message, msg_data);
    return logged(sender, "Failed to send end session message", xqsip_inv_send_msg(inv, message));
}

} // namespace

xq_status hang_up(xqsua_call &call, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    // Set before the session is touched, so that code reached from within the ending already sees
    // it.
    call.hanging_up = true;
    if (!call.inv || call.inv->state == XQSIP_INV_STATE_NULL) {
        XQ_LOG(4, sender, "Pending call %d hangup upon completion of media transport", call.index);
        // A code of 0 is stored as 487, so the later hangup has a definite code to use.
        call.set_last_status(code != 0 ? code : XQSIP_SC_REQUEST_TERMINATED, reason);
        return XQ_SUCCESS;
    }
    // A second hangup succeeds without another BYE.
    if (call.inv->bye_sent || call.inv->pending_bye)
        return XQ_SUCCESS;

    const xq_status status = end_session(call.inv, code, reason, msg_data);
    // A failure clears the mark again, and the follow-up timer is cancelled only if the ending has
    // succeeded.
    call.hanging_up = status == XQ_SUCCESS;
    if (call.hanging_up)
        cancel_follow_up(call);
    return status;
}

unsigned hang_up_account_calls(xqsua_acc_id account)
{
    // The ids are collected before the first hangup, as ending calls may change which slots are
    // occupied. The result counts the calls found, even those whose hangup failed.
    const auto ids = occupied_slots(account);
    for (const xqsua_call_id id : ids)
        xqsua_call_hangup(id, 0, {}, nullptr);
    return static_cast<unsigned>(ids.size());
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_call_hangup(xqsua_call_id id, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    if (!in_range(id, xqsua_call_get_max_count())) {
        XQ_LOG(1, sender, "xqsua_call_hangup(): invalid call id %d", id);
        return XQ_EINVAL;
    }
    XQ_LOG(4, sender, "Call %d hanging up: code=%d..", id, code);
    return with_call("xqsua_call_hangup()", id,
                     [&](xqsua_call &call) { return hang_up(call, code, reason, msg_data); });
}

void xqsua_call_hangup_all()
{
    XQ_LOG(4, sender, "Hangup all calls..");
    const xq::log_indent indent;
    for (const xqsua_call_id id : occupied_slots())
        xqsua_call_hangup(id, 0, {}, nullptr);
}
