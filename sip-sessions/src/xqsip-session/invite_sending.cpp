// Sending a session's messages, for the first time or again.
#include <xqsip-session/invite_messages_internal.hpp>

#include <xqsip-session/invite_events_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/sdp_body.hpp>

namespace xqsip::inv {
namespace {

xq_status send_response(xqsip_inv_session &inv, tdata_ref response)
{
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(response->msg, XQSIP_H_CSEQ);
    // The response must belong to the INVITE in progress. One built for CSeq 1 is refused once a
    // re-INVITE with CSeq 2 has taken its place, or when no INVITE is left.
    if (!cseq || !inv.invite_tsx || cseq->number != inv.invite_tsx->cseq)
        return XQ_EINVALIDOP;

    // create_session has attached the 100rel part whenever this option is set, and final responses
    // take this path too.
    if (inv.options & XQSIP_INV_REQUIRE_100REL)
        return xqsip_100rel_tx_response(&inv, response.release());
    return xqsip_dlg_send_response(inv.dlg, inv.invite_tsx, response.release());
}

/// RFC 3261 15: a callee sends no BYE before the ACK, unless the peer has stopped responding.
bool must_hold_bye(const xqsip_inv_session &inv)
{
    const bool awaits_ack = inv.role == XQSIP_ROLE_UAS && inv.state == XQSIP_INV_STATE_CONNECTING && inv.invite_tsx &&
                            inv.invite_tsx->state == XQSIP_TSX_STATE_COMPLETED;
    // With a cause of 408 or 503 the ACK may never come, and waiting for it could hold the BYE for
    // good.
    return awaits_ack && inv.cause != XQSIP_SC_REQUEST_TIMEOUT && inv.cause != XQSIP_SC_SERVICE_UNAVAILABLE;
}

xq_status send_or_hold_bye(xqsip_inv_session &inv, tdata_ref bye)
{
    if (must_hold_bye(inv)) {
        keep(inv.pending_bye, bye.get());
        XQ_LOG(4, inv.obj_name, "Delaying BYE request until ACK is received");
        return XQ_SUCCESS;
    }

    // Cleared before sending, so that a BYE once held is not found pending again. The parameter
    // has a reference of its own, which keeps the message alive if it is the held one. The flag is
    // set first too, because sending may end the session before it returns.
    keep(inv.pending_bye, nullptr);
    inv.bye_sent = true;
    const xq_status status = xqsip_dlg_send_request(inv.dlg, bye.release());
    // No other message is left to end the session with, so it ends locally.
    if (status != XQ_SUCCESS)
        give_up(inv);
    return status;
}

xq_status send_request(xqsip_inv_session &inv, tdata_ref request)
{
    const xqsip_method_id method = request->msg->request.method.id;
    if (method == XQSIP_BYE_METHOD)
        return send_or_hold_bye(inv, std::move(request));
    if (method == XQSIP_ACK_METHOD)
        return send_ack(inv, std::move(request));
    if (method == XQSIP_INVITE_METHOD && (inv.invite_tsx || is_over(inv)))
        return XQ_EINVALIDOP;

    // Worked out before sending, which gives the request away and may change the state. A first
    // INVITE is left out: its offer stays in the negotiator if sending fails.
    const bool changes_session = inv.state != XQSIP_INV_STATE_NULL && xqsip_msg_get_sdp(request->msg);
    const xq_status status = xqsip_dlg_send_request(inv.dlg, request.release());
    if (status != XQ_SUCCESS && changes_session)
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
    return status;
}

} // namespace

xq_status resend(xqsip_inv_session &inv, tdata_ref request)
{
    // Just the caller's first INVITE, and that before a 2xx (NULL to EARLY), restarts the session.
    // A re-INVITE, BYE or other request goes out again with the state untouched.
    if (request.get() != inv.invite_req || inv.state >= XQSIP_INV_STATE_CONNECTING)
        return xqsip_inv_send_msg(&inv, request.release());

    // The restart clears invite_tsx, without which send_request would refuse the INVITE. Passing
    // false keeps the offer, which the same body carries again.
    XQ_TRY(xqsip_inv_uac_restart(&inv, false));
    rewind_offer(inv, *request->msg);
    const xq_status status = xqsip_inv_send_msg(&inv, request.release());
    // A failed send can leave the session in NULL, so it is ended here.
    if (status != XQ_SUCCESS)
        give_up(inv);
    return status;
}

} // namespace xqsip::inv

using namespace xqsip::inv;
using xqsip::tdata_ref;

xq_status xqsip_inv_send_msg(xqsip_inv_session *inv, xqsip_tx_data *tdata)
{
    // Takes over the caller's reference before the checks, so that the early return drops it as
    // well.
    tdata_ref message{tdata};
    if (!inv || !tdata)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    XQ_LOG(5, inv->obj_name, "Sending %s", xqsip_tx_data_get_info(tdata));
    const xq::log_indent indent;
    return tdata->msg->type == XQSIP_RESPONSE_MSG ? send_response(*inv, std::move(message))
                                                  : send_request(*inv, std::move(message));
}
