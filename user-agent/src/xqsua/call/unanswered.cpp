/*
 * Puts a timer on an incoming call and hangs it up if no final response has been sent in time. The
 * limit and the code to end with are fixed when the timer is set, from the INVITE's Expires or the
 * general limit. When it fires, the call's state is checked again before the hang-up, as it may
 * have changed meanwhile.
 */
#include <xqsua/call/unanswered.hpp>

#include <xqsip/endpoint/endpoint.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/record/table.hpp>

#include <optional>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

/// A response of 200 or more has gone out once the session has left these.
bool is_unanswered(const xqsua_call &call)
{
    return !call.ended && call.inv && call.inv->role == XQSIP_ROLE_UAS &&
           (call.inv->state == XQSIP_INV_STATE_INCOMING || call.inv->state == XQSIP_INV_STATE_EARLY);
}

/// Delta-seconds (RFC 3261 20.19); anything else is left unheeded.
std::optional<std::chrono::seconds> expiry_of(const xqsip_rx_data &invite)
{
    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(invite.msg_info.msg, XQSIP_H_EXPIRES);
    // Zero is accepted and makes the call expire at once.
    if (!expires || expires->value < 0)
        return {};
    return std::chrono::seconds{expires->value};
}

void end_unanswered(xqsua_call &call)
{
    const xq_str call_id = call.dialog->call_id ? call.dialog->call_id->value : xq_str{};
    // The code also records which limit was used, so it decides what the log says.
    if (call.unanswered.code == XQSIP_SC_REQUEST_TERMINATED)
        XQ_LOG(3, sender, "Call %d (Call-ID %.*s): the INVITE has expired after %lld s unanswered, ending it with 487",
               call.index, XQ_STR_ARG(call_id), static_cast<long long>(call.unanswered.after.count()));
    else
        XQ_LOG(3, sender, "Call %d (Call-ID %.*s): nobody has answered in %lld s, ending it with 480", call.index,
               XQ_STR_ARG(call_id), static_cast<long long>(call.unanswered.after.count()));
    hang_up(call, call.unanswered.code);
}

void on_unanswered_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    // The group lock that the heap holds for the entry keeps the dialog, and with it the record, until this returns.
    const held_call call{static_cast<xqsua_call *>(entry->user_data)};
    const xq::log_indent indent;
    // The claim tells whether this expiry still counts. The call may also have been answered or
    // ended while the timer waited for the lock, so its state is read only now.
    if (xq_timer_entry_claim(entry) && is_unanswered(*call))
        end_unanswered(*call);
}

} // namespace

void limit_unanswered_call(xqsua_call &call, const xqsip_rx_data &invite)
{
    constexpr int armed = 1;
    const std::optional<std::chrono::seconds> expiry = expiry_of(invite);
    // Expires of 60 ends the call after 60 s with 487, and 300 after 180 s with 480. At exactly
    // 180 the INVITE's own expiry wins.
    const bool expires_first = expiry && *expiry <= unanswered_call_limit;
    call.unanswered.after = expires_first ? *expiry : unanswered_call_limit;
    call.unanswered.code = expires_first ? XQSIP_SC_REQUEST_TERMINATED : XQSIP_SC_TEMPORARILY_UNAVAILABLE;

    xq_timer_entry &timer = call.unanswered.timer;
    // The entry is set up only once per record, and a later call just schedules it with the new
    // values.
    if (!timer.callback)
        xq_timer_entry_init(&timer, 0, &call, on_unanswered_timer);
    if (!call.ended)
        xqsip_endpt_schedule_timer(xqsua_get_endpt(), &timer, call.unanswered.after, armed, call.dialog->grp_lock);
}

void cancel_unanswered_limit(xqsua_call &call)
{
    xqsip_endpt_cancel_timer(xqsua_get_endpt(), &call.unanswered.timer);
}

} // namespace xqsua
