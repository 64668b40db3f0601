/*
 * Builds the messages of an INVITE session and sends them. The public functions that build one run
 * a builder under the dialog lock through build(), and xqsip_inv_send_msg later takes the message
 * over and routes it by type and method. Building already changes shared state, such as the
 * dialog's contact, the SDP negotiation, last_answer and the cancelling flag, so a message that is
 * built and then dropped still leaves traces. Responses after the first are made by rewriting
 * last_answer. A BYE that must wait for the ACK stays in pending_bye until send_bye() takes it up.
 */
#include <xqsip-session/invite_messages.hpp>

#include <xqsip-session/invite_internal.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsip-session/redirection.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/endpoint/message_builder.hpp>

namespace xqsip::inv {
namespace {

// In units of T1, the SIP round-trip estimate: at 500 ms the wait is 32 seconds.
constexpr int invite_timeout_in_t1 = 64;

/// Runs a builder with the dialog locked and the log indented. `*out` gets what it has built if it succeeds.
template <class Builder>
xq_status build(xqsip_inv_session *inv, xqsip_tx_data **out, Builder &&builder)
{
    // Returns before *out is touched; in every later failure *out is null.
    if (!inv || !out)
        return XQ_EINVAL;

    *out = nullptr;
    const locked_dialog guard{inv->dlg};
    const xq::log_indent indent;
    // Declared after the guard and so destroyed before it: what a failed builder leaves behind is
    // released while the dialog is still locked.
    tdata_ref message;
    XQ_TRY(builder(message));
    *out = message.release();
    return XQ_SUCCESS;
}

// The -1 stands where acknowledge() gives the CSeq number of the INVITE that its ACK belongs to.
xq_status create_request(const xqsip_inv_session &inv, const xqsip_method &method, tdata_ref &request)
{
    return xqsip_dlg_create_request(inv.dlg, method, -1, request.out());
}

// When the negotiator has no local description under negotiation, the request goes without a body.
// An INVITE like that leaves the offer to the peer.
void add_pending_sdp(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    const xqmedia_sdp_session *sdp = nullptr;
    if (xqmedia_sdp_neg_get_neg_local(inv.neg, &sdp) == XQ_SUCCESS)
        request.msg->body = xqsip_sdp_body_create(request.pool, sdp);
}

void add_allow(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    if (const auto *allow = xqsip_endpt_get_capability(inv.dlg->endpt, XQSIP_H_ALLOW); allow && inv.dlg->add_allow)
        request.msg->headers.push_back(xqsip_hdr_clone(request.pool, allow));
}

void add_supported(const xqsip_inv_session &inv, xqsip_tx_data &request)
{
    const auto *capability = xqsip_endpt_get_capability(inv.dlg->endpt, XQSIP_H_SUPPORTED);
    if (!capability)
        return;

    // The tag is removed from the request's own clone, so the endpoint's capability keeps it for
    // other sessions. A list of "100rel, timer" goes out as "100rel" when this session does not
    // support timers.
    auto *supported = xqsip_hdr_clone(request.pool, capability);
    if (!(inv.options & XQSIP_INV_SUPPORT_TIMER))
        supported->values.erase_if([](xq_str tag) { return xq::iequals(tag, timer_tag); });
    request.msg->headers.push_back(supported);
}

// An empty text selects the contact that the dialog has already. On failure the callers return
// before they assign anything, so the dialog keeps its old contact.
xq_status parse_contact(const xqsip_inv_session &inv, xq_str text, xqsip_contact_hdr **out)
{
    *out = inv.dlg->local.contact;
    if (text.empty())
        return XQ_SUCCESS;

    // The text is copied into the session's pool first, so that the contact does not depend on the
    // caller's buffer.
    const xqsip_hdr *parsed = xqsip_parse_hdr(inv.pool, "Contact", xq_str_dup(inv.pool, text));
    const auto *contact = xqsip_hdr_cast<xqsip_contact_hdr>(parsed);
    if (!contact || !contact->uri)
        return XQSIP_EINVALIDURI;
    *out = xqsip_hdr_shallow_clone(inv.pool, contact);
    return XQ_SUCCESS;
}

xq_status create_invite(xqsip_inv_session &inv, tdata_ref &request)
{
    XQ_TRY(create_request(inv, xqsip_get_invite_method(), request));
    // The dialog's extra INVITE headers go into the first INVITE; a re-INVITE, built in the
    // CONFIRMED state, leaves them out.
    if (inv.state == XQSIP_INV_STATE_NULL)
        xqsip_hdr_list_clone(request->pool, request->msg->headers, inv.dlg->inv_hdr);

    add_pending_sdp(inv, *request);
    add_allow(inv, *request);
    add_supported(inv, *request);
    if (xqsip_hdr *require = create_require(request->pool, inv.options))
        request->msg->headers.push_back(require);
    return xqsip_timer_update_req(&inv, request.get());
}

// Between these two states the first INVITE is still under way, and another may not be started.
bool may_invite(const xqsip_inv_session &inv)
{
    return inv.state == XQSIP_INV_STATE_NULL || inv.state == XQSIP_INV_STATE_CONFIRMED;
}

// An offer that is already waiting wins: the new one is dropped with a log line, and the caller
// still gets success.
xq_status take_reinvite_sdp(xqsip_inv_session &inv, const xqmedia_sdp_session &sdp)
{
    switch (neg_state(inv)) {
    case XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER:
        XQ_LOG(4, inv.obj_name, "xqsip_inv_reinvite: already have an offer, new offer is ignored");
        return XQ_SUCCESS;
    case XQMEDIA_SDP_NEG_STATE_WAIT_NEGO:
        XQ_LOG(4, inv.obj_name, "xqsip_inv_reinvite: SDP in WAIT_NEGO state, new offer is ignored");
        return XQ_SUCCESS;
    default:
        return xqsip_inv_set_local_sdp(&inv, &sdp);
    }
}

xq_status create_reinvite(xqsip_inv_session &inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                          tdata_ref &request)
{
    // An INVITE transaction in either direction blocks a re-INVITE, even in a confirmed session.
    if (inv.invite_tsx || !may_invite(inv))
        return XQ_EINVALIDOP;

    xqsip_contact_hdr *contact = nullptr;
    XQ_TRY(parse_contact(inv, new_contact, &contact));
    if (offer)
        XQ_TRY(take_reinvite_sdp(inv, *offer));
    // Changed only after the SDP has been accepted, so that a refused offer does not leave the
    // dialog with a new contact.
    inv.dlg->local.contact = contact;
    return create_invite(inv, request);
}

xq_status create_update(xqsip_inv_session &inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                        tdata_ref &request)
{
    // The dialog must be established, but the session need not be confirmed, so an UPDATE has
    // looser conditions than a re-INVITE.
    if (inv.dlg->state != XQSIP_DIALOG_STATE_ESTABLISHED || is_over(inv))
        return XQ_EINVALIDOP;
    // A new offer has to wait until the last exchange is done. An UPDATE without one, which just
    // changes the contact or refreshes the timer, passes in any negotiation state.
    if (offer && neg_state(inv) != XQMEDIA_SDP_NEG_STATE_DONE) {
        XQ_LOG(4, inv.dlg->obj_name, "Invalid SDP offer/answer state for UPDATE");
        return XQ_EINVALIDOP;
    }

    xqsip_contact_hdr *contact = nullptr;
    XQ_TRY(parse_contact(inv, new_contact, &contact));
    inv.dlg->local.contact = contact;
    XQ_TRY(create_request(inv, update_method, request));
    if (offer) {
        // Started only once the request exists, so that a failure to create it does not leave an
        // offer without a message to carry it.
        XQ_TRY(start_offer(inv, *offer));
        add_pending_sdp(inv, *request);
    }
    add_supported(inv, *request);
    return xqsip_timer_update_req(&inv, request.get());
}

xq_status check_answerable(const xqsip_inv_session &inv, int code)
{
    // Accepts 100 to 699. The upper bound compares classes: 699 / 100 is 6 and passes, 700 / 100
    // is 7 and fails.
    if (code < XQSIP_SC_TRYING || code / 100 > XQSIP_SC_BUSY_EVERYWHERE / 100)
        return XQ_EINVAL;
    if (!inv.invite_tsx)
        return XQ_EBUG;
    return inv.invite_tsx->role == XQSIP_ROLE_UAS && !is_final(inv.invite_tsx->status_code) ? XQ_SUCCESS
                                                                                            : XQ_EINVALIDOP;
}

/// Without 100rel the body of an earlier response stays: the 2xx must repeat the SDP of an unreliable 183.
xq_status finish_answer(xqsip_inv_session &inv, xqsip_tx_data &response, const xqmedia_sdp_session *sdp)
{
    // Suppose a 183 carried SDP and there is none for the next response: a 486 loses the old body,
    // and a 200 keeps it unless 100rel is required.
    if (sdp)
        response.msg->body = xqsip_sdp_body_create(response.pool, sdp);
    else if (is_failure(response.msg->status.code) || (inv.options & XQSIP_INV_REQUIRE_100REL))
        response.msg->body = nullptr;
    return xqsip_timer_update_resp(&inv, &response);
}

xq_status create_initial_answer(xqsip_inv_session &inv, const xqsip_rx_data &invite, int code, xq_str reason,
                                const xqmedia_sdp_session *local, tdata_ref &response)
{
    const xqmedia_sdp_session *sdp = nullptr;
    // Done first, so that when no SDP can be settled there is no response and last_answer is
    // unchanged.
    XQ_TRY(sdp_for_response(inv, code, local, &sdp));
    XQ_TRY(xqsip_dlg_create_response(inv.dlg, &invite, code, reason, response.out()));
    // The stored reference and the one returned name the same message, so the body and timer
    // headers added below belong to last_answer as well.
    keep(inv.last_answer, response.get());
    XQ_LOG(5, inv.dlg->obj_name, "Initial answer %s", xqsip_tx_data_get_info(response.get()));
    return finish_answer(inv, *response, sdp);
}

xq_status create_later_answer(xqsip_inv_session &inv, int code, xq_str reason, const xqmedia_sdp_session *local,
                              tdata_ref &response)
{
    XQ_TRY(check_answerable(inv, code));
    // create_initial_answer stores this message, so it must have run before any later answer can
    // be built.
    if (!inv.last_answer)
        return XQ_EINVALIDOP;

    // The transaction may be repeating the last answer, which is therefore changed only when nothing can fail any more.
    const xqmedia_sdp_session *sdp = nullptr;
    XQ_TRY(sdp_for_response(inv, code, local, &sdp));
    // The same check as above, repeated because the SDP step came in between. If the INVITE has
    // meanwhile been answered for good, its stored response must not be rewritten.
    XQ_TRY(check_answerable(inv, code));
    XQ_TRY(xqsip_dlg_modify_response(inv.dlg, inv.last_answer, code, reason));
    // No new message is made: the caller receives the stored one with its new code.
    response.reset(inv.last_answer);
    return finish_answer(inv, *response, sdp);
}

/// RFC 3261 9.1: not before a provisional response, and pointless after a final one.
xq_status create_cancel(xqsip_inv_session &inv, tdata_ref &request)
{
    if (!inv.invite_tsx || inv.invite_tsx->role != XQSIP_ROLE_UAC)
        return XQ_EBUG;

    // Computed anew on each call. A status of 0 means no response yet, so the CANCEL is put off;
    // at 180 it is built; at 200 there is nothing left to cancel. Both cases without a CANCEL
    // return success and an empty reference.
    inv.pending_cancel = inv.invite_tsx->status_code < XQSIP_SC_TRYING;
    if (inv.pending_cancel) {
        // Set here too because xqsip_inv_cancel_reinvite also comes this way, and does not set it
        // as create_end_message does.
        inv.cancelling = true;
        XQ_LOG(4, inv.obj_name, "Delaying CANCEL since no provisional response is received yet");
    }
    if (!xqsip_code_is_provisional(inv.invite_tsx->status_code))
        return XQ_SUCCESS;

    // The peer may never answer the cancelled INVITE, so its transaction gets a deadline before
    // the CANCEL is built.
    limit_wait(*inv.invite_tsx);
    return xqsip_endpt_create_cancel(inv.dlg->endpt, inv.invite_tsx->last_tx, request.out());
}

xq_status create_bye(xqsip_inv_session &inv, tdata_ref &request)
{
    // The session timer is stopped first, even if creating the BYE then fails, as the session ends
    // either way.
    xqsip_timer_end_session(&inv);
    const xq_status status = create_request(inv, xqsip_get_bye_method(), request);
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
    // A pending redirection is stopped instead. This returns before the cause is set, and without
    // a message.
    if (inv.pending_redirect)
        return xqsip_inv_process_redirect(&inv, XQSIP_REDIRECT_STOP);

    // Recorded before the message is sent, because must_hold_bye() reads the cause to decide
    // whether a BYE may go at once.
    set_cause(inv, code, reason);
    // Relies on the order of the states. With NULL and DISCONNECTED excluded above, a session from
    // CONNECTING on gets a BYE; an earlier one gets a CANCEL from the caller's side or a response
    // with the given code from the callee's.
    if (inv.state >= XQSIP_INV_STATE_CONNECTING)
        XQ_TRY(create_bye(inv, message));
    else if (inv.role == XQSIP_ROLE_UAC)
        XQ_TRY(create_cancel(inv, message));
    else
        XQ_TRY(create_later_answer(inv, code, reason, nullptr, message));
    inv.cancelling = true;
    return XQ_SUCCESS;
}

xq_status send_response(xqsip_inv_session &inv, tdata_ref response)
{
    // The CSeq ties the response to the INVITE now in progress. One that was built for an earlier
    // INVITE is refused, and so is any response once the transaction is gone.
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(response->msg, XQSIP_H_CSEQ);
    if (!cseq || !inv.invite_tsx || cseq->number != inv.invite_tsx->cseq)
        return XQ_EINVALIDOP;

    // With 100rel required, final responses take this way as well as provisional ones.
    if (inv.options & XQSIP_INV_REQUIRE_100REL)
        return xqsip_100rel_tx_response(&inv, response.release());
    return xqsip_dlg_send_response(inv.dlg, inv.invite_tsx, response.release());
}

/// RFC 3261 15: a callee sends no BYE before the ACK, unless the peer has stopped responding.
bool must_hold_bye(const xqsip_inv_session &inv)
{
    // A server transaction in COMPLETED has sent its final response and waits for the ACK. Once
    // on_rx_ack has terminated it, this no longer holds and the BYE may go.
    const bool awaits_ack = inv.role == XQSIP_ROLE_UAS && inv.state == XQSIP_INV_STATE_CONNECTING && inv.invite_tsx &&
                            inv.invite_tsx->state == XQSIP_TSX_STATE_COMPLETED;
    // A cause of 408 or 503 lets the BYE out at once; with 486, for example, it waits.
    return awaits_ack && inv.cause != XQSIP_SC_REQUEST_TIMEOUT && inv.cause != XQSIP_SC_SERVICE_UNAVAILABLE;
}

xq_status send_or_hold_bye(xqsip_inv_session &inv, tdata_ref bye)
{
    if (must_hold_bye(inv)) {
        // Shares the message, so it outlives the caller's reference. Success here means that the
        // BYE is held, not that it was sent.
        keep(inv.pending_bye, bye.get());
        XQ_LOG(4, inv.obj_name, "Delaying BYE request until ACK is received");
        return XQ_SUCCESS;
    }

    // The parameter still holds a reference of its own, so clearing the stored one does not free
    // the BYE that is about to be sent.
    keep(inv.pending_bye, nullptr);
    // Set before sending, since confirm() reads it to avoid starting a second BYE.
    inv.bye_sent = true;
    const xq_status status = xqsip_dlg_send_request(inv.dlg, bye.release());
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
    // Checked when sending as well as when building: of two INVITEs built while none was in
    // progress, the second is refused once the first has its transaction.
    if (method == XQSIP_INVITE_METHOD && (inv.invite_tsx || is_over(inv)))
        return XQ_EINVALIDOP;

    // Has to be read now, because sending gives the request away.
    const bool changes_session = inv.state != XQSIP_INV_STATE_NULL && xqsip_msg_get_sdp(request->msg);
    const xq_status status = xqsip_dlg_send_request(inv.dlg, request.release());
    // An offer that never left is withdrawn, so that the negotiation does not wait for an answer
    // to it. The first INVITE, sent in the NULL state, is excepted.
    if (status != XQ_SUCCESS && changes_session)
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
    return status;
}

} // namespace

// Null when neither option is required, so that no empty Require header is sent; callers have to
// test for it.
xqsip_generic_array_hdr *create_require(xq_pool *pool, unsigned options)
{
    if (!(options & (XQSIP_INV_REQUIRE_100REL | XQSIP_INV_REQUIRE_TIMER)))
        return nullptr;

    xqsip_generic_array_hdr *require = xqsip_require_hdr_create(pool);
    if (options & XQSIP_INV_REQUIRE_100REL)
        require->values.push_back(reliable_tag);
    if (options & XQSIP_INV_REQUIRE_TIMER)
        require->values.push_back(timer_tag);
    return require;
}

xq_status hang_up(xqsip_inv_session &inv, int code, xq_str reason)
{
    xqsip_tx_data *message = nullptr;
    XQ_TRY(xqsip_inv_end_session(&inv, code, reason, &message));
    // A missing message is no error: the CANCEL may be delayed, or the INVITE may have its final
    // response already.
    return message ? xqsip_inv_send_msg(&inv, message) : XQ_SUCCESS;
}

xq_status send_bye(xqsip_inv_session &inv)
{
    // Takes up the BYE held for the ACK, if there is one. The member keeps its own reference until
    // send_or_hold_bye() clears it.
    tdata_ref bye = share(inv.pending_bye);
    if (!bye)
        XQ_TRY(create_bye(inv, bye));
    return xqsip_inv_send_msg(&inv, bye.release());
}

void refuse_pending_invite(xqsip_inv_session &inv, int code)
{
    // Keeps hold of the transaction even if sending clears inv.invite_tsx, because the fallback
    // needs it. If the refusal cannot be built or sent, the transaction is ended locally with the
    // same code.
    const locked_tsx tsx{inv.invite_tsx};
    tdata_ref response;
    if (create_later_answer(inv, code, {}, nullptr, response) != XQ_SUCCESS ||
        send_response(inv, std::move(response)) != XQ_SUCCESS)
        xqsip_tsx_terminate(tsx.get(), code);
}

void limit_wait(xqsip_transaction &invite)
{
    xqsip_tsx_set_timeout(&invite, invite_timeout_in_t1 * xqsip_cfg().t1);
}

} // namespace xqsip::inv

using namespace xqsip::inv;
using xqsip::tdata_ref;

// Also builds a re-INVITE when the session is confirmed, but unlike xqsip_inv_reinvite it takes
// neither a contact nor an offer, and does not look for an INVITE in progress; sending does that.
xq_status xqsip_inv_invite(xqsip_inv_session *inv, xqsip_tx_data **out)
{
    return build(inv, out,
                 [&](tdata_ref &request) { return may_invite(*inv) ? create_invite(*inv, request) : XQ_EINVALIDOP; });
}

xq_status xqsip_inv_reinvite(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                             xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) { return create_reinvite(*inv, new_contact, offer, request); });
}

xq_status xqsip_inv_update(xqsip_inv_session *inv, xq_str new_contact, const xqmedia_sdp_session *offer,
                           xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) { return create_update(*inv, new_contact, offer, request); });
}

xq_status xqsip_inv_initial_answer(xqsip_inv_session *inv, xqsip_rx_data *invite, int code, xq_str reason,
                                   const xqmedia_sdp_session *local, xqsip_tx_data **out)
{
    if (!invite)
        return XQ_EINVAL;

    // Carries the timer's verdict out of the builder. If the timer refuses the INVITE, the builder
    // succeeds with a response of the refusal code, without SDP, so the function returns an error
    // and *out holds a message to send. Only when build() itself fails is there none.
    xq_status timer_verdict = XQ_SUCCESS;
    XQ_TRY(build(inv, out, [&](tdata_ref &response) {
        XQ_TRY(check_answerable(*inv, code));
        int refusal = 0;
        timer_verdict = xqsip_timer_process_req(inv, invite, &refusal);
        return timer_verdict == XQ_SUCCESS ? create_initial_answer(*inv, *invite, code, reason, local, response)
                                           : create_initial_answer(*inv, *invite, refusal, {}, nullptr, response);
    }));
    return timer_verdict;
}

xq_status xqsip_inv_answer(xqsip_inv_session *inv, int code, xq_str reason, const xqmedia_sdp_session *local,
                           xqsip_tx_data **out)
{
    return build(inv, out,
                 [&](tdata_ref &response) { return create_later_answer(*inv, code, reason, local, response); });
}

// Success with a null *out means that there is nothing to send at the moment.
xq_status xqsip_inv_end_session(xqsip_inv_session *inv, int code, xq_str reason, xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &message) { return create_end_message(*inv, code, reason, message); });
}

// Limited to a confirmed session, where the INVITE in progress is a re-INVITE. Before that,
// xqsip_inv_end_session does the cancelling.
xq_status xqsip_inv_cancel_reinvite(xqsip_inv_session *inv, xqsip_tx_data **out)
{
    return build(inv, out, [&](tdata_ref &request) {
        return inv->state == XQSIP_INV_STATE_CONFIRMED ? create_cancel(*inv, request) : XQ_EINVALIDOP;
    });
}

xq_status xqsip_inv_send_msg(xqsip_inv_session *inv, xqsip_tx_data *tdata)
{
    // Takes over the caller's reference before the checks, so the message is used up even when the
    // call fails.
    tdata_ref message{tdata};
    if (!inv || !tdata)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    XQ_LOG(5, inv->obj_name, "Sending %s", xqsip_tx_data_get_info(tdata));
    const xq::log_indent indent;
    return tdata->msg->type == XQSIP_RESPONSE_MSG ? send_response(*inv, std::move(message))
                                                  : send_request(*inv, std::move(message));
}
