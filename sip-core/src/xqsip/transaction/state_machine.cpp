// The four state machines of RFC 3261 17 and their timers. A handler sets its timers before it changes the state,
// because the user, who is told then, may drive the transaction further at once.
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

#include <algorithm>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace xqsip::tsx {
namespace {

constexpr int retransmit_timer_id = 1;
constexpr int timeout_timer_id = 2;

/// RFC 3261 13.3.1.1: keeps proxies from giving up on a call that rings for long.
constexpr auto provisional_repeat_interval = 60s;
/// More than any series lasts, and few enough not to overflow.
constexpr unsigned max_doublings = 20;

bool is_retransmission_timer(const xqsip_transaction *tsx, const xqsip_event &event)
{
    return event.timer == &tsx->retransmit_timer;
}

bool is_timeout(const xqsip_transaction *tsx, const xqsip_event &event)
{
    return event.timer == &tsx->timeout_timer;
}

/// How long a finished transaction waits for repeats, of which a reliable transport brings none.
milliseconds linger(const xqsip_transaction *tsx, milliseconds unreliable)
{
    return tsx->is_reliable ? 0ms : unreliable;
}

/// Zero for a message that is not repeated.
milliseconds retransmission_delay(const xqsip_transaction *tsx)
{
    const xqsip_settings &cfg = xqsip_cfg();
    const milliseconds doubled = cfg.t1 * (1 << std::min(tsx->retransmit_count, max_doublings));
    const milliseconds capped = std::min(doubled, cfg.t2);

    if (tsx->role == XQSIP_ROLE_UAC) {
        if (tsx->is_reliable)
            return 0ms;
        if (tsx->status_code > 0)
            return cfg.t2;
        return is_invite(tsx) ? doubled : capped;
    }

    // These two travel end to end, and a later hop may be unreliable whatever ours is.
    if (xqsip_code_is_provisional(tsx->status_code))
        return provisional_repeat_interval;
    if (xqsip_code_is_success(tsx->status_code))
        return capped;
    return tsx->is_reliable ? 0ms : capped;
}

void start_retransmission(xqsip_transaction *tsx)
{
    tsx->retransmit_count = 0;
    arm_retransmission(tsx);
}

xq_status retransmit(xqsip_transaction *tsx, bool restart_timer)
{
    if (!tsx->last_tx)
        return XQ_EBUG;

    XQ_LOG(5, tsx->obj_name, "Retransmiting %s, count=%d, restart?=%d", xqsip_tx_data_get_info(tsx->last_tx),
           static_cast<int>(tsx->retransmit_count), restart_timer);
    ++tsx->retransmit_count;
    XQ_TRY(send(tsx, tsx->last_tx));
    if (restart_timer)
        arm_retransmission(tsx);
    return XQ_SUCCESS;
}

/// Either timer, while a request awaits its final response or that awaits its ACK.
xq_status retransmit_or_time_out(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (is_retransmission_timer(tsx, event))
        return retransmit(tsx, true);
    terminate(tsx, XQSIP_SC_REQUEST_TIMEOUT, {}, event);
    return XQ_SUCCESS;
}

/// Either timer, while a finished transaction lingers.
xq_status end_lingering(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (is_timeout(tsx, event))
        set_state(tsx, XQSIP_TSX_STATE_TERMINATED, event);
    return XQ_SUCCESS;
}

const xqsip_msg *message_of(const xqsip_event &event)
{
    return event.rdata ? event.rdata->msg_info.msg : event.tdata->msg;
}

// Client transactions

xq_status client_null(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type != XQSIP_EVENT_TX_MSG)
        return XQ_EBUG;

    keep(tsx->last_tx, event.tdata);
    XQ_TRY(send(tsx, event.tdata));
    arm_timeout(tsx, xqsip_cfg().td); // B and F
    start_retransmission(tsx);        // A and E
    set_state(tsx, XQSIP_TSX_STATE_CALLING, event);
    return XQ_SUCCESS;
}

/// RFC 3261 17.1.1.3.
xq_status acknowledge_failure(xqsip_transaction *tsx, const xqsip_event &event)
{
    tdata_ref ack;
    xq_status status = xqsip_endpt_create_ack(tsx->endpt, tsx->last_tx, event.rdata, ack.out());
    if (status == XQ_SUCCESS)
        status = send(tsx, ack.get());
    if (status != XQ_SUCCESS) {
        terminate(tsx, XQSIP_SC_SERVICE_UNAVAILABLE, {}, {.type = XQSIP_EVENT_TRANSPORT_ERROR});
        return status;
    }

    arm_timeout(tsx, linger(tsx, xqsip_cfg().td)); // D
    // The user must still find the INVITE here, to send it again with credentials.
    set_state(tsx, XQSIP_TSX_STATE_COMPLETED, event);
    keep(tsx->last_tx, ack.get());
    return XQ_SUCCESS;
}

xq_status on_final_response(xqsip_transaction *tsx, const xqsip_event &event)
{
    stop_retransmission(tsx);
    // A repeat of the request that waits for the transport has lost its purpose.
    tsx->path.resend_after = false;

    if (!is_invite(tsx)) {
        arm_timeout(tsx, linger(tsx, xqsip_cfg().t4)); // K
        set_state(tsx, XQSIP_TSX_STATE_COMPLETED, event);
    } else if (xqsip_code_is_success(tsx->status_code)) {
        // Its ACK, and its repeats, are the dialog's business.
        set_state(tsx, XQSIP_TSX_STATE_TERMINATED, event);
    } else {
        return acknowledge_failure(tsx, event);
    }
    return XQ_SUCCESS;
}

void on_provisional_response(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (tsx->state == XQSIP_TSX_STATE_CALLING) {
        stop_retransmission(tsx);
        if (is_invite(tsx))
            xqsip_endpt_cancel_timer(tsx->endpt, &tsx->timeout_timer);
        else
            arm_retransmission(tsx);
    }
    set_state(tsx, XQSIP_TSX_STATE_PROCEEDING, event);
}

xq_status client_proceeding(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type == XQSIP_EVENT_TIMER)
        return retransmit_or_time_out(tsx, event);
    if (event.type != XQSIP_EVENT_RX_MSG)
        return XQ_EINVALIDOP;
    const xqsip_msg *msg = message_of(event);
    if (msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;

    set_status(tsx, msg->status.code, msg->status.reason);
    if (!xqsip_code_is_provisional(tsx->status_code))
        return on_final_response(tsx, event);
    on_provisional_response(tsx, event);
    return XQ_SUCCESS;
}

xq_status client_calling(xqsip_transaction *tsx, const xqsip_event &event)
{
    return event.type == XQSIP_EVENT_TX_MSG ? XQ_EBUG : client_proceeding(tsx, event);
}

xq_status client_completed(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type == XQSIP_EVENT_TIMER)
        return end_lingering(tsx, event);
    if (event.type != XQSIP_EVENT_RX_MSG)
        return XQ_EINVALIDOP;

    const bool ack_was_lost = is_invite(tsx) && message_of(event)->status.code >= XQSIP_SC_OK;
    return ack_was_lost ? retransmit(tsx, false) : XQ_SUCCESS;
}

// Server transactions

xq_status server_null(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type != XQSIP_EVENT_RX_MSG)
        return XQ_EBUG;
    set_state(tsx, XQSIP_TSX_STATE_TRYING, event);
    return XQ_SUCCESS;
}

xq_status respond(xqsip_transaction *tsx, const xqsip_event &event)
{
    const xqsip_msg *msg = message_of(event);
    if (msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;

    const int code = msg->status.code;
    set_status(tsx, code, msg->status.reason);
    keep(tsx->last_tx, event.tdata);
    XQ_TRY(send(tsx, event.tdata));

    if (is_invite(tsx) && code > XQSIP_SC_TRYING)
        start_retransmission(tsx); // G, and the same for 1xx and 2xx
    if (xqsip_code_is_provisional(code)) {
        set_state(tsx, XQSIP_TSX_STATE_PROCEEDING, event);
    } else {
        arm_timeout(tsx, is_invite(tsx) ? xqsip_cfg().td : linger(tsx, xqsip_cfg().td)); // H and J
        set_state(tsx, XQSIP_TSX_STATE_COMPLETED, event);
    }
    return XQ_SUCCESS;
}

xq_status server_trying(xqsip_transaction *tsx, const xqsip_event &event)
{
    return event.type == XQSIP_EVENT_TX_MSG ? respond(tsx, event) : XQ_SUCCESS;
}

xq_status server_proceeding(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type == XQSIP_EVENT_TIMER)
        return retransmit_or_time_out(tsx, event);
    return event.type == XQSIP_EVENT_TX_MSG ? respond(tsx, event) : send(tsx, tsx->last_tx);
}

xq_status on_ack(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (!is_invite(tsx)) {
        XQ_LOG(2, tsx->obj_name, "Received illegal ACK for %.*s transaction", XQ_STR_ARG(tsx->method.name));
        return XQSIP_EINVALIDMETHOD;
    }

    stop_retransmission(tsx);
    arm_timeout(tsx, linger(tsx, xqsip_cfg().t4)); // I
    set_state(tsx, XQSIP_TSX_STATE_CONFIRMED, event);
    return XQ_SUCCESS;
}

xq_status server_completed(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type == XQSIP_EVENT_TIMER)
        return is_invite(tsx) ? retransmit_or_time_out(tsx, event) : end_lingering(tsx, event);
    if (event.type == XQSIP_EVENT_TX_MSG)
        return event.tdata == tsx->last_tx ? XQ_SUCCESS : XQ_EINVALIDOP;

    const xqsip_msg *msg = message_of(event);
    if (msg->type != XQSIP_REQUEST_MSG)
        return XQSIP_ENOTREQUESTMSG;
    return msg->request.method.id == XQSIP_ACK_METHOD ? on_ack(tsx, event) : retransmit(tsx, false);
}

xq_status server_confirmed(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type == XQSIP_EVENT_TIMER)
        return end_lingering(tsx, event);
    if (event.type != XQSIP_EVENT_RX_MSG)
        return XQ_EBUG;
    return message_of(event)->type == XQSIP_REQUEST_MSG ? XQ_SUCCESS : XQSIP_ENOTREQUESTMSG;
}

// Either role

xq_status terminated(xqsip_transaction *tsx, const xqsip_event &event)
{
    if (event.type != XQSIP_EVENT_TIMER)
        return XQ_EIGNORED;

    // The last message has not even been handed to the transport, which is still writing the one before.
    if (tsx->path.resend_after) {
        XQ_LOG(4, tsx->obj_name, "Will destroy later because transport is in progress");
        tsx->path.destroy_after = true;
    } else {
        set_state(tsx, XQSIP_TSX_STATE_DESTROYED, event);
    }
    return XQ_SUCCESS;
}

xq_status destroyed(xqsip_transaction *, const xqsip_event &)
{
    return XQ_EIGNORED;
}

using state_handler = xq_status (*)(xqsip_transaction *tsx, const xqsip_event &event);

/// Indexed by state and role; null where the role never enters the state.
constexpr state_handler handlers[][2] = {
    {client_null, server_null},             // Null
    {client_calling, nullptr},              // Calling
    {nullptr, server_trying},               // Trying
    {client_proceeding, server_proceeding}, // Proceeding
    {client_completed, server_completed},   // Completed
    {nullptr, server_confirmed},            // Confirmed
    {terminated, terminated},               // Terminated
    {destroyed, destroyed},                 // Destroyed
};

void on_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const locked_tsx tsx{static_cast<xqsip_transaction *>(entry->user_data)};
    const int id = xq_timer_entry_claim(entry);
    if (id == 0)
        return;

    XQ_LOG(5, tsx->obj_name, "%s timer event", id == retransmit_timer_id ? "Retransmit" : "Timeout");
    const xq::log_indent indent;
    dispatch(tsx.get(), {.type = XQSIP_EVENT_TIMER, .timer = entry});
}

} // namespace

xq_status dispatch(xqsip_transaction *tsx, const xqsip_event &event)
{
    return handlers[tsx->state][tsx->role](tsx, event);
}

void init_timers(xqsip_transaction *tsx)
{
    xq_timer_entry_init(&tsx->retransmit_timer, 0, tsx, on_timer);
    xq_timer_entry_init(&tsx->timeout_timer, 0, tsx, on_timer);
}

void arm_timeout(xqsip_transaction *tsx, milliseconds delay)
{
    xqsip_endpt_schedule_timer(tsx->endpt, &tsx->timeout_timer, delay, timeout_timer_id, tsx->lifetime);
}

void arm_retransmission(xqsip_transaction *tsx)
{
    stop_retransmission(tsx);
    if (tsx->path.sending)
        tsx->path.rearm_after = true;
    else if (const milliseconds delay = retransmission_delay(tsx); delay > 0ms)
        xqsip_endpt_schedule_timer(tsx->endpt, &tsx->retransmit_timer, delay, retransmit_timer_id, tsx->lifetime);
}

void stop_retransmission(xqsip_transaction *tsx)
{
    tsx->path.rearm_after = false;
    xqsip_endpt_cancel_timer(tsx->endpt, &tsx->retransmit_timer);
}

} // namespace xqsip::tsx
