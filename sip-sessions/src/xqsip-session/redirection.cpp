#include <xqsip-session/redirection.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/redirection_internal.hpp>
#include <xqsip/endpoint/message_builder.hpp>

namespace xqsip::inv {
namespace {

/// Null when none is left that a SIP request can be sent to.
xqsip_target *next_sip_target(xqsip_dialog &dlg)
{
    constexpr int unusable = XQSIP_SC_UNSUPPORTED_URI_SCHEME;

    xqsip_target *target = nullptr;
    while ((target = xqsip_target_set_get_next(&dlg.target_set)) && !xqsip_uri_as_sip(target->uri))
        xqsip_target_assign_status(target, dlg.pool, unusable, xqsip_get_status_text(unusable));
    return target;
}

void replace_remote_party(xqsip_dialog &dlg, xqsip_tx_data &invite, const xqsip_uri *target)
{
    auto *to = xqsip_msg_find_hdr<xqsip_fromto_hdr>(invite.msg, XQSIP_H_TO);
    to->uri = xqsip_uri_clone(invite.pool, target);
    to->tag = {};
    to->other_params.clear();
    xqsip_uri_as_sip(to->uri)->header_params.clear();

    dlg.remote.info = xqsip_hdr_clone(dlg.pool, to);
    dlg.remote.info_str = print_party_uri(dlg.pool, to->uri);
    dlg.secure = xqsip_uri_is_sips(target);
}

xq_status invite_current_target(xqsip_inv_session &inv, bool replace_to)
{
    const xqsip_uri *target = inv.dlg->target_set.current->uri;
    xqsip_tx_data &invite = *inv.invite_req;

    prepare_resend(&invite);
    invite.msg->request.uri = xqsip_uri_clone(invite.pool, xqsip_uri_get_uri(target));
    invite.dest_info = {};
    if (replace_to)
        replace_remote_party(*inv.dlg, invite, target);
    return resend(inv, share(&invite));
}

/// For the decisions that end the search.
xq_status carry_out(xqsip_inv_session &inv, xqsip_redirect_op decision, xqsip_event *event)
{
    if (decision != XQSIP_REDIRECT_STOP)
        return invite_current_target(inv, decision == XQSIP_REDIRECT_ACCEPT_REPLACE);
    disconnect(inv, event, XQSIP_SC_REQUEST_TERMINATED);
    return XQ_SUCCESS;
}

void await_decision(xqsip_inv_session &inv)
{
    inv.pending_redirect = true;
    xqsip_dlg_inc_session(inv.dlg, &usage_module);
    clear_invite_tsx(inv);
}

void mark_current_target(xqsip_dialog &dlg, int code, xq_str reason = {})
{
    xqsip_target_assign_status(dlg.target_set.current, dlg.pool, code,
                               reason.empty() ? xqsip_get_status_text(code) : reason);
}

/// The owner may also hang up from inside its callback.
xqsip_redirect_op ask_owner(xqsip_inv_session &inv, const xqsip_uri *target, const xqsip_event *event)
{
    const xqsip_event user_event{.type = XQSIP_EVENT_USER};
    const xqsip_redirect_op decision = callbacks(inv).on_redirected(&inv, target, event ? event : &user_event);
    return inv.cancelling || is_over(inv) ? XQSIP_REDIRECT_STOP : decision;
}

} // namespace

bool try_next_target(xqsip_inv_session &inv, int code, xq_str reason, xqsip_event *event)
{
    mark_current_target(*inv.dlg, code, reason);

    while (xqsip_target *target = next_sip_target(*inv.dlg)) {
        xqsip_target_set_set_current(&inv.dlg->target_set, target);
        switch (const xqsip_redirect_op decision = ask_owner(inv, target->uri, event)) {
        case XQSIP_REDIRECT_REJECT:
            mark_current_target(*inv.dlg, XQSIP_SC_REQUEST_TERMINATED);
            break;
        case XQSIP_REDIRECT_PENDING:
            await_decision(inv);
            return true;
        case XQSIP_REDIRECT_ACCEPT:
        case XQSIP_REDIRECT_ACCEPT_REPLACE:
        case XQSIP_REDIRECT_STOP:
            carry_out(inv, decision, event);
            return true;
        default:
            return false;
        }
    }
    return false;
}

void end_pending_redirect(xqsip_inv_session &inv)
{
    if (std::exchange(inv.pending_redirect, false))
        xqsip_dlg_dec_session(inv.dlg, &usage_module);
}

} // namespace xqsip::inv

xq_status xqsip_inv_process_redirect(xqsip_inv_session *inv, xqsip_redirect_op decision, xqsip_event *event)
{
    using namespace xqsip::inv;

    if (!inv || decision == XQSIP_REDIRECT_PENDING || decision > XQSIP_REDIRECT_STOP)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    if (!inv->pending_redirect || is_over(*inv))
        return XQ_EINVALIDOP;
    end_pending_redirect(*inv);

    if (decision != XQSIP_REDIRECT_REJECT)
        return carry_out(*inv, decision, event);
    if (try_next_target(*inv, XQSIP_SC_REQUEST_TERMINATED, {}, event))
        return XQ_SUCCESS;
    disconnect(*inv, event, XQSIP_SC_REQUEST_TERMINATED);
    return XQSIP_ESESSIONTERMINATED;
}
