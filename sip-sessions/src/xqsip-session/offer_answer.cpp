/*
 * Drives a session's SDP negotiator from the messages of its dialog and from the descriptions its
 * owner supplies. Whether a received body is an offer or an answer follows from the negotiator's
 * state, and a completed pair goes through negotiate(), which informs the owner. Each
 * transaction's record tells whether its exchange is done, so that repeated bodies are not fed in
 * twice. New descriptions are built in the provisional pool, which trades places with the active
 * one after a success. The internal functions take no lock themselves, while the two public
 * setters hold the dialog's.
 */
#include <xqsip-session/offer_answer.hpp>

#include <xqmedia/errors.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/peer_carrier_internal.hpp>
#include <xqsip-session/sdp_body.hpp>

namespace xqsip::inv {
namespace {

// Integer division keeps 180 to 189: 183 / 10 is 18, but 190 / 10 is 19.
constexpr bool is_18x(int code)
{
    return code / 10 == 18;
}

// Besides a 2xx, only an 18x other than 180 and 181 carries a description, so 183 does and 100
// does not.
constexpr bool carries_sdp(int code)
{
    return xqsip_code_is_success(code) ||
           (is_18x(code) && code != XQSIP_SC_RINGING && code != XQSIP_SC_CALL_IS_BEING_FORWARDED);
}

/// Not while descriptions in it are needed: those of a next exchange that a callback has begun, or the ones that have
/// just become active, since the pools change roles only after on_media_update.
void empty_provisional_pool(xqsip_inv_session &inv)
{
    if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_DONE && !inv.in_media_update)
        xq_pool_reset(inv.pool_prov);
}

// Say a 183 with To tag "a" brought the answer. A 200 with tag "b" is then another fork's and is
// followed, while a 200 with tag "a" is not. A 183 with tag "b" is followed only if the
// configuration asks for it. After an answer in a final response nothing more is followed.
bool is_from_another_fork(const tsx_record &record, const xqsip_rx_data &rdata)
{
    const int code = rdata.msg_info.msg->status.code;
    const bool worth_following = xqsip_code_is_success(code) || (is_18x(code) && xqsip_cfg().follow_early_media_fork);
    return worth_following && record.done_early && !xq::iequals(record.done_tag, rdata.msg_info.to->tag);
}

xq_status follow_fork(xqsip_inv_session &inv, const xqsip_transaction &tsx, int code)
{
    XQ_LOG(4, inv.obj_name,
           "Received forked %s response after SDP negotiation has been done in early media. Renegotiating SDP..",
           is_18x(code) ? "early" : "final");

    // A finished negotiator takes no further answer. Making the INVITE's own offer pending again
    // lets the other fork's answer be set against it.
    const xq_status status = xqmedia_sdp_neg_modify_local_offer(inv.pool_prov, inv.neg, inv.sdp_neg_flags,
                                                                xqsip_msg_get_sdp(tsx.last_tx->msg));
    if (status != XQ_SUCCESS)
        XQ_LOG(1, inv.obj_name, "Error updating local offer for forked 2xx/18x response (err=%d)", status);
    inv.following_fork = status == XQ_SUCCESS;
    return status;
}

xq_status take_answer(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &rdata,
                      const xqmedia_sdp_session &answer)
{
    XQ_LOG(5, inv.obj_name, "Got SDP answer in %s", xqsip_rx_data_get_info(&rdata));
    const xq_status status = xqmedia_sdp_neg_set_remote_answer(inv.pool_prov, inv.neg, &answer);
    if (status != XQ_SUCCESS) {
        XQ_PERROR(4, inv.obj_name, status, "Error processing SDP answer in %s", xqsip_rx_data_get_info(&rdata));
        return XQMEDIA_SDP_EINSDP;
    }

    // Written only once the negotiator has accepted the answer, and before negotiate(), whose
    // callback may ask whether the answer came early. The tag is copied into the transaction's
    // pool so that the record does not depend on the received message.
    tsx_record &record = record_of(tsx);
    record.sdp_done = true;
    record.done_early = xqsip_code_is_provisional(rdata.msg_info.msg->status.code);
    record.done_tag = xq_str_dup(tsx.pool, rdata.msg_info.to->tag);
    note_carrier(inv, tsx, rdata, &answer);
    // Whether a call can go on without media is the owner's to decide, in on_media_update.
    negotiate(inv);
    return XQ_SUCCESS;
}

xq_status take_offer(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &rdata,
                     const xqmedia_sdp_session &offer)
{
    XQ_LOG(5, inv.obj_name, "Got SDP offer in %s", xqsip_rx_data_get_info(&rdata));
    // The first offer creates the negotiator in the session's own pool, because the provisional
    // pool is reset between exchanges and the negotiator must outlast them.
    const xq_status status = inv.neg ? xqmedia_sdp_neg_set_remote_offer(inv.pool_prov, inv.neg, &offer)
                                     : xqmedia_sdp_neg_create_with_remote_offer(inv.pool, nullptr, &offer, &inv.neg);
    if (status != XQ_SUCCESS) {
        XQ_PERROR(4, inv.obj_name, status, "Error processing SDP offer in %s", xqsip_rx_data_get_info(&rdata));
        return XQMEDIA_SDP_EINSDP;
    }
    note_carrier(inv, tsx, rdata);

    if (const auto tell = callbacks(inv).on_rx_offer)
        tell(&inv, &offer);
    // WAIT_NEGO means that the owner set its answer during the callback. Negotiation waits until
    // that answer is put into a message.
    if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_WAIT_NEGO)
        return XQ_SUCCESS;

    if (rdata.msg_info.msg->request.method.id != XQSIP_INVITE_METHOD || !callbacks(inv).on_rx_reinvite)
        return XQ_EINVALIDOP;
    XQ_LOG(5, inv.obj_name, "Ignoring on_rx_offer() status because on_rx_reinvite() is implemented");
    return XQ_SUCCESS;
}

/// Negotiates the answer that the INVITE in progress, if any, is waiting for.
xq_status complete_answer(xqsip_inv_session &inv, const xqmedia_sdp_session **answer)
{
    XQ_TRY(negotiate(inv));
    // Marked only after a successful negotiation; a failure leaves the INVITE's exchange open.
    if (inv.invite_tsx)
        record_of(*inv.invite_tsx).sdp_done = true;
    return xqmedia_sdp_neg_get_active_local(inv.neg, answer);
}

} // namespace

xq_status process_sdp(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &rdata)
{
    if (is_over(inv))
        return XQ_SUCCESS;
    if (!rdata.msg_info.msg->body) {
        // The answering fork's early answer holds, not that of the fork followed last.
        if (const early_fork *fork = superseded_fork(tsx, rdata)) {
            XQ_TRY(follow_fork(inv, tsx, rdata.msg_info.msg->status.code));
            return take_answer(inv, tsx, rdata, *fork->answer);
        }
        note_answer_after_early_media(inv, tsx, rdata);
        return XQ_SUCCESS;
    }
    const xqsip_rdata_sdp_info &info = xqsip_rdata_get_sdp_info(&rdata);
    if (info.body.empty())
        return XQMEDIA_SDP_EINSDP;

    const tsx_record &record = record_of(tsx);
    // Tested before the parse error below, so that once the exchange is done a malformed
    // repetition is ignored instead of failing.
    if (record.sdp_done && !is_from_another_fork(record, rdata)) {
        note_answer_after_early_media(inv, tsx, rdata);
        XQ_LOG(4, inv.obj_name, "SDP negotiation done, message body is ignored");
        return XQ_SUCCESS;
    }
    if (!info.sdp) {
        XQ_PERROR(4, inv.obj_name, info.sdp_err, "Error parsing SDP in %s", xqsip_rx_data_get_info(&rdata));
        return XQMEDIA_SDP_EINSDP;
    }
    // Only another fork's description gets here with the exchange done. Following it brings back
    // the LOCAL_OFFER state, so the switch takes the body as an answer.
    if (record.sdp_done)
        XQ_TRY(follow_fork(inv, tsx, rdata.msg_info.msg->status.code));

    // With no exchange open a description must be an offer, and with our own offer pending it must
    // be the answer. In the remaining states both sides' descriptions are not awaited from the
    // peer, so the body is skipped without an error.
    switch (const xqmedia_sdp_neg_state state = neg_state(inv)) {
    case XQMEDIA_SDP_NEG_STATE_NULL:
    case XQMEDIA_SDP_NEG_STATE_DONE:
        return take_offer(inv, tsx, rdata, *info.sdp);
    case XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER:
        return take_answer(inv, tsx, rdata, *info.sdp);
    default:
        XQ_LOG(5, log_sender, "Ignored SDP in %s: negotiator state is %s", xqsip_rx_data_get_info(&rdata),
               xqmedia_sdp_neg_state_str(state));
        return XQ_SUCCESS;
    }
}

xq_status negotiate(xqsip_inv_session &inv)
{
    if (neg_state(inv) != XQMEDIA_SDP_NEG_STATE_WAIT_NEGO || is_over(inv))
        return XQMEDIA_SDPNEG_EINSTATE;

    const xq_status status = xqmedia_sdp_neg_negotiate(inv.pool_prov, inv.neg);
    XQ_LOG(5, inv.obj_name, "SDP negotiation done, status=%d", status);
    // Done before on_media_update, so that an owner asking for the carrier there gets the one
    // belonging to the new description.
    if (status == XQ_SUCCESS)
        put_carrier_in_force(inv);
    // While this is set, an offer cancelled from within the callback does not empty the pool that
    // holds the new descriptions.
    inv.in_media_update = true;
    if (const auto tell = callbacks(inv).on_media_update)
        tell(&inv, status);
    inv.in_media_update = false;
    inv.following_fork = false;
    // The callback may have ended the session. The pools are then left as they are, and the
    // session's cause becomes the result.
    if (is_over(inv))
        return xqsip_status_from_code(inv.cause);

    if (status == XQ_SUCCESS) {
        // The reset has to precede the swap. With A active and B provisional, A's outdated
        // descriptions are dropped, B becomes active and the empty A serves the next exchange. The
        // other way round, the descriptions just agreed on would be wiped.
        xq_pool_reset(inv.pool_active);
        std::swap(inv.pool_prov, inv.pool_active);
    } else {
        empty_provisional_pool(inv);
    }
    return status;
}

bool has_answer_due(const xqsip_inv_session &inv)
{
    // The state alone does not settle it, since an answer from the peer leads to WAIT_NEGO as
    // well.
    return neg_state(inv) == XQMEDIA_SDP_NEG_STATE_WAIT_NEGO && xqmedia_sdp_neg_has_local_answer(inv.neg);
}

void add_due_answer(xqsip_inv_session &inv, xqsip_tx_data &request)
{
    const xqmedia_sdp_session *answer = nullptr;
    // If the negotiation fails, the request keeps the body it had. The owner has heard of the
    // failure through on_media_update.
    if (has_answer_due(inv) && complete_answer(inv, &answer) == XQ_SUCCESS)
        request.msg->body = xqsip_sdp_body_create(request.pool, answer);
}

xq_status sdp_for_response(xqsip_inv_session &inv, int code, const xqmedia_sdp_session *local,
                           const xqmedia_sdp_session **out)
{
    *out = nullptr;
    // The description is taken in even for a code that carries none. Given with a 180, it stays
    // with the negotiator and goes out in a later 183 or 200. Without a negotiator the peer has
    // offered nothing, so it becomes our offer.
    if (local && !is_failure(code))
        XQ_TRY(inv.neg ? xqsip_inv_set_sdp_answer(&inv, local) : start_offer(inv, *local));

    if (!carries_sdp(code))
        return XQ_SUCCESS;
    if (has_answer_due(inv))
        return complete_answer(inv, out);

    // Once the INVITE's exchange is done, a pending offer is that of an UPDATE.
    if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER && !record_of(*inv.invite_tsx).sdp_done)
        return xqmedia_sdp_neg_get_neg_local(inv.neg, out);
    return XQ_SUCCESS;
}

xq_status start_offer(xqsip_inv_session &inv, const xqmedia_sdp_session &offer)
{
    return inv.neg ? xqmedia_sdp_neg_modify_local_offer(inv.pool_prov, inv.neg, inv.sdp_neg_flags, &offer)
                   : xqmedia_sdp_neg_create_with_local_offer(inv.pool, &offer, &inv.neg);
}

void rewind_offer(xqsip_inv_session &inv, const xqsip_msg &invite)
{
    // An offer that has had no answer needs no work below: it is still pending and serves the next
    // target as it stands.
    const xqmedia_sdp_session *offer = xqsip_msg_get_sdp(&invite);
    if (!offer) {
        // The next target makes an offer of its own, whatever became of the last one's.
        if (neg_state(inv) != XQMEDIA_SDP_NEG_STATE_DONE)
            inv.neg = nullptr;
    } else if (neg_state(inv) == XQMEDIA_SDP_NEG_STATE_DONE) {
        // That fails when the early answer was unusable, which leaves nothing to follow on from.
        inv.following_fork = start_offer(inv, *offer) == XQ_SUCCESS;
        // The last resort is a fresh negotiator holding the same offer; if that fails too, the
        // session is left with none.
        if (!inv.following_fork && xqmedia_sdp_neg_create_with_local_offer(inv.pool, offer, &inv.neg) != XQ_SUCCESS)
            inv.neg = nullptr;
    }
}

void cancel_offer(xqsip_inv_session &inv, xqmedia_sdp_neg_state whose)
{
    if (neg_state(inv) != whose)
        return;
    xqmedia_sdp_neg_cancel_offer(inv.neg);

    // Refused offers must not pile up in a long call. Before that, the owner may be setting up media in this pool.
    if (inv.state == XQSIP_INV_STATE_CONFIRMED)
        empty_provisional_pool(inv);
}

void withdraw_unanswered_offer(xqsip_inv_session &inv, xqsip_transaction &tsx)
{
    // Marking the exchange done makes this work once. After an answer, or on a second call, the
    // mark is already there, and an offer pending by then belongs to another request and must
    // stay.
    if (xqsip_msg_get_sdp(tsx.last_tx->msg) && !std::exchange(record_of(tsx).sdp_done, true))
        cancel_offer(inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
}

} // namespace xqsip::inv

xq_status xqsip_inv_set_local_sdp(xqsip_inv_session *inv, const xqmedia_sdp_session *local)
{
    if (!inv || !local)
        return XQ_EINVAL;

    // Held from the state check to the change, so that no message can alter the state in between.
    // The call for an answer locks again, which relies on the holder being able to do so.
    const xqsip::locked_dialog guard{inv->dlg};
    if (xqsip::inv::neg_state(*inv) == XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER)
        return xqsip_inv_set_sdp_answer(inv, local);
    return xqsip::inv::start_offer(*inv, *local);
}

xq_status xqsip_inv_set_sdp_answer(xqsip_inv_session *inv, const xqmedia_sdp_session *local)
{
    if (!inv || !local)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    // An offer must have come in first, since that is what creates the negotiator used here.
    return xqmedia_sdp_neg_set_local_answer(inv->pool_prov, inv->neg, local);
}

bool xqsip_inv_was_answered_early(xqsip_transaction *tsx)
{
    if (!tsx || tsx->role != XQSIP_ROLE_UAC || tsx->method.id != XQSIP_INVITE_METHOD)
        return false;
    // A transaction without a record gets an empty one, which gives false. An answer in a 183
    // gives true, until a 200 from another fork brings its own and overwrites done_early.
    const xqsip::inv::tsx_record &record = xqsip::inv::record_of(*tsx);
    return record.sdp_done && record.done_early;
}
