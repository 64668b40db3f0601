/*
 * Connects calls to the SIP stack at the library's start and clears up what is left of them at its
 * end. Init resets the slots, then starts the INVITE usage with the handlers in session_callbacks.
 * Dumping, closing media and terminating share one path: for_each_call acquires each occupied slot
 * in turn and hands the call to a visitor. A late 2xx from another fork takes a path of its own,
 * which answers it with BYE.
 */
#include <xqsua/call/subsystem.hpp>

#include <xqsip/endpoint/endpoint.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/media_transport.hpp>
#include <xqsua/call/negotiation.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/release.hpp>
#include <xqsua/call/session_events.hpp>
#include <xqsua/call/transfer_subscriptions.hpp>
#include <xqsua/call/transferee.hpp>
#include <xqsua/media/engine.hpp>

#include <algorithm>

namespace xqsua {
namespace {

constexpr xqsip_inv_callback session_callbacks{
    .on_state_changed = on_state_changed,
    .on_new_session = [](xqsip_inv_session *, xqsip_event *) {},
    .on_tsx_state_changed = on_tsx_state_changed,
    .on_rx_offer = on_rx_offer,
    .on_create_offer = on_create_offer,
    .on_media_update = on_media_update,
    .on_redirected = on_redirected,
};

// An id that can no longer be acquired is skipped. The holder lives in the if statement, so each
// call is let go before the next one is acquired.
void for_each_call(const char *title, void (*visit)(xqsua_call &call))
{
    for (const xqsua_call_id id : occupied_slots())
        if (held_call call; xqsua_acquire_call(title, id, &call) == XQ_SUCCESS)
            visit(*call);
}

/// A call that is being reported as disconnected no longer does.
bool calls_need_sound()
{
    // A slot whose info cannot be read counts as needing no sound, just as a disconnected one
    // does.
    return std::ranges::any_of(occupied_slots(), [](xqsua_call_id id) {
        xqsua_call_info info;
        return xqsua_call_get_info(id, &info) == XQ_SUCCESS && info.state != XQSIP_INV_STATE_DISCONNECTED;
    });
}

void dump_transports(xqsua_call &call)
{
    for (const xqsua_call_media &line : call.media.lines) {
        if (!line.transport)
            continue;
        const xqmedia_transport_info info = transport_info(line);
        XQ_LOG(3, core_sender, " %s: %s", line.transport->type == XQMEDIA_TRANSPORT_TYPE_ICE ? "ICE" : "UDP",
               xq::address_text{info.sock_info.rtp_addr_name}.c_str());
    }
}

void terminate(xqsua_call &call)
{
    // Goes first: report_progress returns at once for a call without a transferor, so the
    // termination below sends no NOTIFY. A call without a session still has its record released.
    forget_transferor(call);
    if (call.inv)
        xqsip_inv_terminate(call.inv, XQSIP_SC_SERVICE_UNAVAILABLE, true);
    release_call(call);
}

} // namespace

xqsip_dialog *on_forked_dialog(xqsip_dialog *first, xqsip_rx_data *response)
{
    // All three must hold: the response matches no transaction, the first dialog already has its
    // 2xx, and this one is a 2xx too. A 180 or a 486 from another branch therefore stays with the
    // first dialog.
    const bool is_late_answer = !xqsip_rdata_get_tsx(response) && first->uac_has_2xx &&
                                xqsip_code_is_success(response->msg_info.msg->status.code);
    if (!is_late_answer)
        return first;

    // The BYE's transaction keeps the fork, which then takes the response and acknowledges it.
    xqsip::locked_dialog fork;
    xqsip_tx_data *bye = nullptr;
    if (xqsip_dlg_fork(first, response, &fork) != XQ_SUCCESS ||
        xqsip_dlg_create_request(fork.get(), xqsip_get_bye_method(), -1, &bye) != XQ_SUCCESS ||
        xqsip_dlg_send_request(fork.get(), bye) != XQ_SUCCESS)
        return nullptr;
    return fork.get();
}

void dump_call_media_transports()
{
    for_each_call("xqsua_dump()", dump_transports);
}

void release_call_media()
{
    for_each_call("xqsua_destroy()", xqsua_media_channel_deinit);
}

void terminate_remaining_calls()
{
    for_each_call("xqsua_destroy()", terminate);
    terminate_remaining_transfers();
}

} // namespace xqsua

xq_status xqsua_call_subsys_init()
{
    constexpr xq_str supported[] = {"norefersub"};
    constexpr xq_str allowed[] = {"INFO"};

    // The slots are reset before the usage starts, since its callbacks work on calls. The first
    // step that fails ends the init with its status.
    xqsua::reset_call_table();
    xqsua::set_call_probe(xqsua::calls_need_sound);
    XQ_TRY(xqsip_inv_usage_init(xqsua_get_endpt(), xqsua::session_callbacks));
    XQ_TRY(xqsip_endpt_add_capability(xqsua_get_endpt(), XQSIP_H_SUPPORTED, supported));
    return xqsip_endpt_add_capability(xqsua_get_endpt(), XQSIP_H_ALLOW, allowed);
}
