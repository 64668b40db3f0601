// The ACK of a 2xx, which is the session's business and not a transaction's (RFC 3261 13.2.2.4 and 13.3.1.4).
#include <xqsip-session/invite_events_internal.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>

namespace xqsip::inv {
namespace {

/// `exchange_done` tells whether the INVITE's offer has had its answer.
void confirm(xqsip_inv_session &inv, bool exchange_done, xqsip_event &event)
{
    if (inv.state != XQSIP_INV_STATE_CONNECTING)
        return;
    if (exchange_done || neg_state(inv) == XQMEDIA_SDP_NEG_STATE_DONE)
        return set_state(inv, XQSIP_INV_STATE_CONFIRMED, &event);

    XQ_LOG(4, inv.obj_name, "SDP offer/answer incomplete, ending the session");
    if (!inv.bye_sent && !inv.pending_bye)
        hang_up(inv, XQSIP_SC_NOT_ACCEPTABLE);
}

void send_pending_bye(xqsip_inv_session &inv)
{
    if (!inv.pending_bye)
        return;

    XQ_LOG(4, inv.obj_name, "Sending pending BYE");
    if (const xq_status status = send_bye(inv); status != XQ_SUCCESS)
        XQ_PERROR(1, inv.obj_name, status, "Failed sending pending BYE");
}

void repeat_last_ack(xqsip_inv_session &inv)
{
    // One that is still being written answers this response too.
    if (!inv.last_ack->is_pending)
        static_cast<void>(xqsip_dlg_send_request(inv.dlg, share(inv.last_ack).release()));
}

} // namespace

void acknowledge(xqsip_inv_session &inv, xqsip_rx_data &response)
{
    XQ_LOG(5, inv.obj_name, "Received %s, sending ACK", xqsip_rx_data_get_info(&response));
    const std::int64_t cseq = response.msg_info.cseq->number;
    if (inv.last_ack && inv.last_ack_cseq == cseq)
        return repeat_last_ack(inv);

    if (const auto tell = callbacks(inv).on_send_ack; tell && !is_over(inv)) {
        XQ_LOG(5, inv.obj_name, "Received %s, notifying application callback", xqsip_rx_data_get_info(&response));
        return tell(&inv, &response);
    }

    tdata_ref ack;
    if (xqsip_dlg_create_request(inv.dlg, xqsip_get_ack_method(), cseq, ack.out()) == XQ_SUCCESS)
        send_ack(inv, std::move(ack));
}

xq_status send_ack(xqsip_inv_session &inv, tdata_ref ack)
{
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(ack->msg, XQSIP_H_CSEQ);
    if (!cseq)
        return XQSIP_EMISSINGHDR;

    // The 2xx of an earlier INVITE may still be repeated, and its ACK must not take the place of the latest.
    const bool is_latest = cseq->number >= inv.last_ack_cseq;
    if (is_latest)
        add_due_answer(inv, *ack);
    if (is_latest && !is_over(inv)) {
        keep(inv.last_ack, ack.get());
        inv.last_ack_cseq = cseq->number;
    }

    // The session is confirmed even when the ACK cannot be sent, so that it can be ended like any other.
    const xq_status status = xqsip_dlg_send_request(inv.dlg, share(ack.get()).release());
    xqsip_event sent{.type = XQSIP_EVENT_TX_MSG, .tdata = ack.get()};
    if (inv.role == XQSIP_ROLE_UAC)
        confirm(inv, inv.invite_tsx && record_of(*inv.invite_tsx).sdp_done, sent);
    return status;
}

bool on_rx_ack(xqsip_inv_session &inv, xqsip_rx_data &ack)
{
    const locked_tsx invite{inv.invite_tsx};
    if (!invite || invite->role != XQSIP_ROLE_UAS || invite->state != XQSIP_TSX_STATE_COMPLETED ||
        invite->cseq != ack.msg_info.cseq->number)
        return true;

    if (xqsip_code_is_success(invite->status_code))
        process_sdp(inv, *invite, ack);
    xqsip_tsx_terminate(invite.get(), invite->status_code);

    xqsip_event received{.type = XQSIP_EVENT_RX_MSG, .rdata = &ack};
    on_acknowledged(inv, *invite, received);
    return false;
}

void on_acknowledged(xqsip_inv_session &inv, xqsip_transaction &invite, xqsip_event &event)
{
    confirm(inv, record_of(invite).sdp_done, event);
    send_pending_bye(inv);
}

} // namespace xqsip::inv
