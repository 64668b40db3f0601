/*
 * Takes an INVITE with a Replaces header from its arrival to the end of the call that it replaces.
 * check_replaces finds the old call and asks the application, remember_replaced_call stores the
 * grant in the new call, and answer_replacement answers the new call and then hangs up the old
 * one. The old dialog is not locked between these steps, so a reference on its group lock keeps
 * the record readable, and whether the old call has ended is looked at again before it is used.
 */
#include <xqsua/call/replacement.hpp>

#include <xqsip-session/replaces.hpp>
#include <xqsua/call/answer.hpp>
#include <xqsua/call/hangup.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/refusal.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = call_sender;

xq_status lock_replaced_dialog(const xqsip_rx_data *invite, xqsip::locked_dialog &dialog, xqsip::tdata_ref &refusal)
{
    lock_attempts attempts{"on_incoming_invite()", lock_attempts::for_call};
    for (;;) {
        // Only XQ_EBUSY is tried again; any other status, success included, goes to the caller.
        // The loop also ends when back_off returns an error.
        if (const xq_status status = xqsip_replaces_verify_request(invite, &dialog, refusal.out()); status != XQ_EBUSY)
            return status;
        XQ_TRY(attempts.back_off(true));
    }
}

bool application_agrees(const xqsua_call &replaced, xqsip_rx_data *invite, xqsua_call_setting &setting)
{
    const xqsua_callback &application = callbacks();
    if (!application.on_call_replace_request && !application.on_call_replace_request2)
        return true;

    // Both callbacks work on the same variables, so the second sees what the first has chosen. A
    // code below 300 counts as consent.
    constexpr xq_str preset_reason = "OK";
    int code = XQSIP_SC_OK;
    xq_str reason = preset_reason;
    setting = replaced.setting;
    setting.flags &= ~XQSUA_CALL_ONE_SHOT_FLAGS;
    tell(replaced, application.on_call_replace_request, invite, &code, &reason);
    tell(replaced, application.on_call_replace_request2, invite, &code, &reason, &setting);
    if (code < XQSIP_SC_MULTIPLE_CHOICES)
        return true;

    // An untouched "OK" would contradict a code such as 486, so it is replaced by the empty
    // reason, which selects the code's own text.
    refuse_statelessly(invite, code, reason == preset_reason ? xq_str{} : reason);
    return false;
}

/// A call that rings here is taken over still ringing. One that we placed is answered (RFC 3891 section 3).
void answer_in_place_of(xqsua_call &call, const xqsua_call *replaced)
{
    const bool rings_here =
        replaced && replaced->inv->role == XQSIP_ROLE_UAS && replaced->inv->state <= XQSIP_INV_STATE_EARLY;
    if (rings_here && replaced->last_code <= XQSIP_SC_TRYING)
        return;

    // An old call ringing here with 180 passes on 180 and its text. One that we placed, one
    // already answered, or none at all gives 200.
    const int code = rings_here ? replaced->last_code : XQSIP_SC_OK;
    const xq_str reason = rings_here ? replaced->last_text.str() : xqsip_get_status_text(code);
    XQ_LOG(4, sender, "Answering replacement call %d with %d/%.*s", call.index, code, XQ_STR_ARG(reason));
    logged(sender, "Error answering session", answer_call(call, code, reason));
}

} // namespace

bool check_replaces(xqsip_rx_data *invite, replacement &granted)
{
    xqsip::locked_dialog dialog;
    xqsip::tdata_ref refusal;
    if (lock_replaced_dialog(invite, dialog, refusal) != XQ_SUCCESS) {
        refuse_statelessly(invite, std::move(refusal));
        return false;
    }

    const held_call replaced = call_of(xqsip_dlg_get_inv_session(dialog.get()));
    // Granted without a replaced call, so the INVITE goes on as an ordinary one.
    if (!replaced)
        return true;
    granted.replaced = &*replaced;
    granted.lifetime = xq::group_ref{dialog->grp_lock};
    return application_agrees(*replaced, invite, granted.setting);
}

void remember_replaced_call(xqsua_call &call, replacement granted)
{
    call.setting = granted.setting;
    call.replaced = granted.replaced;
    call.replaced_dialog.hold(std::move(granted.lifetime));
}

void answer_replacement(xqsua_call &call)
{
    const xqsip::locked_dialog dialog = lock_other_dialog("answer_replacement()", call.replaced->dialog);
    // The old call may have ended since the grant, or its dialog may not be lockable. Either way
    // the new call is simply answered.
    const held_call replaced{dialog && !call.replaced->ended ? call.replaced : nullptr};
    // The link is cut only now, since the two statements above still read call.replaced.
    forget_replaced_call(call);
    if (!replaced)
        return answer_in_place_of(call, nullptr);

    publish(call);
    tell(*replaced, callbacks().on_call_replaced, call.index);
    answer_in_place_of(call, &*replaced);

    // The old call is all that the user has left when the new one has failed.
    if (replaced->ended || call.ended)
        return;
    XQ_LOG(4, sender, "Disconnecting replaced call %d", replaced->index);
    logged(sender, "Error terminating session", hang_up(*replaced, XQSIP_SC_GONE));
}

void forget_replaced_call(xqsua_call &call)
{
    call.replaced = nullptr;
    call.replaced_dialog.drop();
}

} // namespace xqsua
