// Building whatever ends a session or a re-INVITE: a CANCEL, a final response or a BYE.
#include <xqsip-session/invite_messages_internal.hpp>

#include <xqsip-session/redirection.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/endpoint/message_builder.hpp>

namespace xqsip::inv {
namespace {

// With a T1 of 500 ms this makes 32 seconds.
constexpr int invite_timeout_in_t1 = 64;

/// RFC 3261 9.1: not before a provisional response, and pointless after a final one.
xq_status create_cancel(xqsip_inv_session &inv, tdata_ref &request)
{
    if (!inv.invite_tsx || inv.invite_tsx->role != XQSIP_ROLE_UAC)
        return XQ_EBUG;

    // Below 100 no response has come, so the CANCEL is only noted. With a 180 it is built, and
    // from 200 on nothing is. The first and last case return success without a message.
    inv.pending_cancel = inv.invite_tsx->status_code < XQSIP_SC_TRYING;
    if (inv.pending_cancel) {
        inv.cancelling = true;
        XQ_LOG(4, inv.obj_name, "Delaying CANCEL since no provisional response is received yet");
    }
    if (!xqsip_code_is_provisional(inv.invite_tsx->status_code))
        return XQ_SUCCESS;

    limit_wait(*inv.invite_tsx);
    return xqsip_endpt_create_cancel(inv.dlg->endpt, inv.invite_tsx->last_tx, request.out());
}

xq_status create_bye(xqsip_inv_session &inv, tdata_ref &request)
{
    xqsip_timer_end_session(&inv);
    const xq_status status = xqsip_dlg_create_request(inv.dlg, xqsip_get_bye_method(), -1, request.out());
    // Without a BYE there is no transaction whose end would close the session, so it is closed
    // here.
    if (status != XQ_SUCCESS)
        give_up(inv);
    return status;
}

xq_status create_end_message(xqsip_inv_session &inv, int code, xq_str reason, tdata_ref &message)
{
    if (inv.state == XQSIP_INV_STATE_NULL)
        return XQ_EINVALIDOP;
    if (is_over(inv))
        return XQSIP_ESESSIONTERMINATED;
    // A session that waits for a decision on a redirection has that stopped instead, and returns
    // before a cause is set or a message built.
    if (inv.pending_redirect)
        return xqsip_inv_process_redirect(&inv, XQSIP_REDIRECT_STOP);

    set_cause(inv, code, reason);
    // DISCONNECTED was ruled out above, so this covers a session whose INVITE has been accepted.
    // Before that, the caller cancels and the callee answers with the given code.
    if (inv.state >= XQSIP_INV_STATE_CONNECTING)
        XQ_TRY(create_bye(inv, message));
    else if (inv.role == XQSIP_ROLE_UAC)
        XQ_TRY(create_cancel(inv, message));
    else
        XQ_TRY(xqsip_inv_answer(&inv, code, reason, nullptr, message.out()));
    inv.cancelling = true;
    return XQ_SUCCESS;
}

} // namespace

xq_status hang_up(xqsip_inv_session &inv, int code, xq_str reason)
{
    xqsip_tx_data *message = nullptr;
    XQ_TRY(xqsip_inv_end_session(&inv, code, reason, &message));
    // Success without a message is normal here, for instance when the CANCEL is delayed.
    return message ? xqsip_inv_send_msg(&inv, message) : XQ_SUCCESS;
}

xq_status send_bye(xqsip_inv_session &inv)
{
    // A BYE that was held back for the ACK goes out as it was built; another is created only if
    // there is none.
    tdata_ref bye = share(inv.pending_bye);
    if (!bye)
        XQ_TRY(create_bye(inv, bye));
    return xqsip_inv_send_msg(&inv, bye.release());
}

void limit_wait(xqsip_transaction &invite)
{
    xqsip_tsx_set_timeout(&invite, invite_timeout_in_t1 * xqsip_cfg().t1);
}

} // namespace xqsip::inv

using namespace xqsip::inv;
using xqsip::tdata_ref;

// On success *out may still be null, which means that there is nothing to send now.
xq_status xqsip_inv_end_session(xqsip_inv_session *inv, int code, xq_str reason, xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &message) { return create_end_message(*inv, code, reason, message); });
}

// Leaves the session's cause alone, because the session goes on after its re-INVITE is cancelled.
xq_status xqsip_inv_cancel_reinvite(xqsip_inv_session *inv, xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) {
        return inv->state == XQSIP_INV_STATE_CONFIRMED ? create_cancel(*inv, request) : XQ_EINVALIDOP;
    });
}
