// Building the responses to an incoming INVITE.
#include <xqsip-session/invite_messages_internal.hpp>

#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/session_timer.hpp>

namespace xqsip::inv {
namespace {

// Succeeds while an incoming INVITE still lacks its final response: after a 180 another answer may
// follow, after a 200 none.
xq_status check_answerable(const xqsip_inv_session &inv, int code)
{
    if (!xqsip_code_is_valid(code))
        return XQ_EINVAL;
    if (!inv.invite_tsx)
        return XQ_EBUG;
    return inv.invite_tsx->role == XQSIP_ROLE_UAS && !is_final(inv.invite_tsx->status_code) ? XQ_SUCCESS
                                                                                            : XQ_EINVALIDOP;
}

/// Without 100rel the body of an earlier response stays: the 2xx must repeat the SDP of an unreliable 183.
xq_status finish_answer(xqsip_inv_session &inv, xqsip_tx_data &response, const xqmedia_sdp_session *sdp)
{
    // With no SDP to send, a 486 made from a 183 drops that 183's body, and a 200 keeps it unless
    // 100rel is required.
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
    // Settled before the response is created, so that a failure here leaves last_answer as it was.
    XQ_TRY(sdp_for_response(inv, code, local, &sdp));
    XQ_TRY(xqsip_dlg_create_response(inv.dlg, &invite, code, reason, response.out()));
    // This is the message that create_later_answer rewrites. It is stored before it has its body,
    // but both references name the same message, so the stored one gets the body too.
    keep(inv.last_answer, response.get());
    XQ_LOG(5, inv.dlg->obj_name, "Initial answer %s", xqsip_tx_data_get_info(response.get()));
    return finish_answer(inv, *response, sdp);
}

xq_status create_later_answer(xqsip_inv_session &inv, int code, xq_str reason, const xqmedia_sdp_session *local,
                              tdata_ref &response)
{
    XQ_TRY(check_answerable(inv, code));
    if (!inv.last_answer)
        return XQ_EINVALIDOP;

    // The transaction may be repeating the last answer, which is therefore changed only when nothing can fail any more.
    const xqmedia_sdp_session *sdp = nullptr;
    XQ_TRY(sdp_for_response(inv, code, local, &sdp));
    // Asked again because the SDP step lies in between: if the INVITE has got its final response
    // or lost its transaction by now, the stored answer must stay as it is.
    XQ_TRY(check_answerable(inv, code));
    XQ_TRY(xqsip_dlg_modify_response(inv.dlg, inv.last_answer, code, reason));
    response.reset(inv.last_answer);
    return finish_answer(inv, *response, sdp);
}

} // namespace

void refuse_pending_invite(xqsip_inv_session &inv, int code)
{
    // Held in a local, so that the fallback below can still end the transaction if inv.invite_tsx
    // has been cleared by then.
    const locked_tsx tsx{inv.invite_tsx};
    tdata_ref response;
    if (create_later_answer(inv, code, {}, nullptr, response) != XQ_SUCCESS ||
        xqsip_inv_send_msg(&inv, response.release()) != XQ_SUCCESS)
        xqsip_tsx_terminate(tsx.get(), code);
}

} // namespace xqsip::inv

using namespace xqsip::inv;
using xqsip::tdata_ref;

xq_status xqsip_inv_initial_answer(xqsip_inv_session *inv, xqsip_rx_data *invite, int code, xq_str reason,
                                   const xqmedia_sdp_session *local, xqsip_tx_data **out)
{
    if (!invite)
        return XQ_EINVAL;

    // Kept apart from the result of build(). When the session timer turns the INVITE down, *out
    // holds the refusal, ready to be sent, and the function still returns the timer's error. A
    // caller must therefore look at *out even on failure.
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

// Needs an earlier xqsip_inv_initial_answer, since it changes that stored message and hands it out
// again.
xq_status xqsip_inv_answer(xqsip_inv_session *inv, int code, xq_str reason, const xqmedia_sdp_session *local,
                           xqsip_tx_data **out)
{
    return build(inv, out,
                 [&](tdata_ref &response) { return create_later_answer(*inv, code, reason, local, response); });
}
