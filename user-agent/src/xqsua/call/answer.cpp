/*
 * Answers an incoming call, holding answers back while its media is being prepared. answer_call
 * starts an offer where one is due, then sends the response at once or queues it. When the
 * transports are ready, on_media_ready creates the SDP and sends the queue in order, or hangs up
 * if the media or its description failed. A call that replaces another leaves that path at the
 * end, for answer_replacement.
 */
#include <xqsua/call/answer.hpp>

#include <xqsip-session/invite_messages.hpp>
#include <xqsip-session/invite_verify.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_local_sdp.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/replacement.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

xq_status send_answer(xqsua_call &call, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    // Kept from the first attempt, so that a 200 after a 180 does not move it.
    if (!call.times.first_response)
        call.times.first_response = xq_monotonic_time_get();

    xqsip_tx_data *response = nullptr;
    XQ_TRY(logged(sender, "Error creating response", xqsip_inv_answer(call.inv, code, reason, nullptr, &response)));
    apply_msg_data(response, msg_data);
    return logged(sender, "Error sending response", xqsip_inv_send_msg(call.inv, response));
}

void queue_answer(xqsua_call &call, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Pending answering call %d upon completion of media transport", call.index);
    xq_pool *pool = call.inv->pool;
    // The answer outlasts this function, so it and copies of the caller's reason and message data
    // go into the session's pool.
    auto *answer = xq::pool_new<pending_answer>(pool);
    answer->code = code;
    answer->reason = xq_str_dup(pool, reason);
    answer->msg_data = xqsua_msg_data_clone(pool, msg_data);
    call.pending_answers.push_back(answer);
}

void send_pending_answers(xqsua_call &call)
{
    // The call may end while the queue is being sent, so that is checked before each answer is
    // taken.
    while (const pending_answer *answer = call.ended ? nullptr : call.pending_answers.pop_front())
        send_answer(call, answer->code, answer->reason, answer->msg_data);
}

/// Refuses the call when that fails.
xq_status describe_or_refuse(xqsua_call &call)
{
    const media_result result = describe_callee_media(call);
    if (!result.ok() && !call.ended)
        hang_up(call, result.sip_code);
    return result.status;
}

void on_media_ready(xqsua_call &call, media_result media)
{
    if (!media.ok()) {
        xqsua_perror(sender, "Error initializing media channel", media.status);
        hang_up(call, media.sip_code);
    } else if (describe_or_refuse(call) == XQ_SUCCESS) {
        call.replaced ? answer_replacement(call) : send_pending_answers(call);
    }
}

void take_setting(xqsua_call &call, const xqsua_call_setting &setting)
{
    // The first setting holds. start_offer sets the flag too, so a different setting that comes
    // after it is only logged.
    if (!std::exchange(call.setting_applied, true))
        call.setting = setting;
    else if (call.setting != setting)
        XQ_LOG(2, sender, "The call setting changes is ignored.");
}

/// An INVITE without an offer gets ours in the first response that can carry one (RFC 3261 13.2.1).
bool offer_is_due(const xqsua_call &call, int code)
{
    // Without a setting, 180 starts no offer, while 183 and 200 do; with one, 180 starts it
    // already. A refusal such as 486 never does.
    const bool carries_sdp = code == XQSIP_SC_SESSION_PROGRESS || xqsip_code_is_success(code);
    return call.negotiation() == XQMEDIA_SDP_NEG_STATE_NULL && !call.media.is_preparing() &&
           code < XQSIP_SC_MULTIPLE_CHOICES && (call.setting_applied || carries_sdp);
}

xq_status start_offer(xqsua_call &call)
{
    call.setting_applied = true;
    const xq_status status = prepare_callee_media(call).status;
    // Pending counts as success: the answer is then queued by answer_call, and on_media_ready goes
    // on from there.
    if (status == XQ_EPENDING)
        return XQ_SUCCESS;
    XQ_TRY(status);
    return describe_or_refuse(call);
}

} // namespace

media_result prepare_callee_media(xqsua_call &call)
{
    const media_result result = xqsua_media_channel_init(call, pending_remote_offer(call), on_media_ready);
    if (!result.ok() && result.status != XQ_EPENDING)
        xqsua_perror(sender, "Error initializing media channel", result.status);
    return result;
}

media_result describe_callee_media(xqsua_call &call)
{
    const xq::owned_pool scratch = create_sdp_pool();
    const xqmedia_sdp_session *offer = pending_remote_offer(call);

    xqmedia_sdp_session *local = nullptr;
    if (const media_result made = xqsua_media_channel_create_sdp(call, scratch.get(), offer, &local); !made.ok())
        return {xqsua_perror(sender, "Error creating SDP answer", made.status), made.sip_code};
    // The offer is null for an INVITE without one, and the local SDP is then our offer.
    if (const xq_status status = xqsip_inv_set_local_sdp(call.inv, local); status != XQ_SUCCESS)
        return {xqsua_perror(sender, "Error setting local SDP", status), XQSIP_SC_NOT_ACCEPTABLE_HERE};

    unsigned options = 0;
    const xq_status verdict = xqsip_inv_verify_request_with_sdp(nullptr, scratch.get(), &options, offer, local,
                                                                call.dialog, nullptr, nullptr);
    // The status goes to the caller, and the SIP code made from it is what describe_or_refuse
    // hangs up with.
    return {verdict, xqsip_status_to_code(verdict)};
}

xq_status answer_call(xqsua_call &call, int code, xq_str reason, const xqsua_msg_data *msg_data)
{
    if (!xqsip_code_is_valid(code))
        return XQ_EINVAL;
    if (!call.inv || call.inv->role != XQSIP_ROLE_UAS)
        return xqsua_perror(sender, "Error creating response", XQ_EINVALIDOP);

    // This must precede the test below, since starting the offer may put the media into
    // preparation, and the answer must then wait.
    if (offer_is_due(call, code))
        XQ_TRY(start_offer(call));
    if (!call.media.is_preparing())
        return send_answer(call, code, reason, msg_data);
    // Answers wait whatever their code, so that their order is kept.
    queue_answer(call, code, reason, msg_data);
    return XQ_SUCCESS;
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_call_answer(xqsua_call_id id, int code, const xqsua_call_setting *setting, xq_str reason,
                            const xqsua_msg_data *msg_data)
{
    XQ_LOG(4, sender, "Answering call %d: code=%d", id, code);
    return with_call("xqsua_call_answer()", id, [&](xqsua_call &call) {
        // Taken before answer_call, because offer_is_due looks at the flag that take_setting sets.
        // With a refusal the setting is passed over.
        if (setting && code < XQSIP_SC_MULTIPLE_CHOICES && call.dialog->role == XQSIP_ROLE_UAS)
            take_setting(call, *setting);
        return answer_call(call, code, reason, msg_data);
    });
}
