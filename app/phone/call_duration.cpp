#include <app/phone/call_duration.hpp>

#include <app/options/config.hpp>
#include <app/phone/log_sender.hpp>
#include <xqsua/core/lock.hpp>

namespace {

constexpr int armed = 1;

/// One for each call slot, under the library's lock.
std::array<xq_timer_entry, XQSUA_MAX_CALLS> timers;

void app_call_timeout_cb(xq_timer_heap *, xq_timer_entry *entry)
{
    if (const xqsua::library_guard guard; !xq_timer_entry_claim(entry))
        return;

    const auto call = static_cast<xqsua_call_id>(entry - timers.data());
    XQ_LOG(3, app::phone_sender, "Duration (%u seconds) has been exceeded for call %d, disconnecting the call",
           app_config().duration, call);

    xqsip_generic_string_hdr warning;
    xqsip_generic_string_hdr_init(&warning, "Warning", "399 xqsua \"Call duration exceeded\"");
    xqsua_msg_data msg_data;
    msg_data.headers.push_back(&warning);
    xqsua_call_hangup(call, XQSIP_SC_OK, {}, &msg_data);
}

} // namespace

void app::init_duration_timers()
{
    for (xq_timer_entry &timer : timers)
        xq_timer_entry_init(&timer, 0, nullptr, app_call_timeout_cb);
}

void app::start_duration_timer(xqsua_call_id call)
{
    if (app_config().duration == APP_NO_DURATION_LIMIT)
        return;
    const xqsua::library_guard guard;
    xqsip_endpt_schedule_timer(xqsua_get_endpt(), &timers[call], std::chrono::seconds{app_config().duration}, armed,
                               nullptr);
}

void app::stop_duration_timer(xqsua_call_id call)
{
    const xqsua::library_guard guard;
    if (timers[call].id == armed)
        xqsip_endpt_cancel_timer(xqsua_get_endpt(), &timers[call]);
}
