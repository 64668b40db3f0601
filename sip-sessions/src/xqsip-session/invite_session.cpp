// A session's beginning, its changes of state and its end.
#include <xqsip-session/invite_session.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/offer_answer_internal.hpp>
#include <xqsip-session/peer_carrier_internal.hpp>
#include <xqsip-session/redirection_internal.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/sdp_body.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

namespace xqsip::inv {
namespace {

constexpr std::size_t sdp_pool_size = 256;

// Indexed by xqsip_inv_state, so the order must follow the enumeration.
constexpr const char *state_names[]{"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};

/// The pool goes with the dialog's memory and not with the session, which may end deep inside a callback whose caller
/// still reads descriptions.
xq_status create_sdp_pool(xqsip_dialog &dlg, xq_pool **out)
{
    // Owns the pool until the handler below is registered; if that fails, the pool is released on
    // return. Afterwards the group lock's handler releases it, and the session just borrows the
    // pointer.
    xq::owned_pool pool{
        xqsip_endpt_create_pool(dlg.endpt, xq::object_name{"inv%p", dlg.pool}, sdp_pool_size, sdp_pool_size)};
    if (!pool)
        return XQ_ENOMEM;
    XQ_TRY(xq_group_lock_add_handler(dlg.grp_lock, pool.get(),
                                     [](void *member) { xq_pool_release(static_cast<xq_pool *>(member)); }));
    *out = pool.release();
    return XQ_SUCCESS;
}

// The output is set at the very end, so a failure hands out no session.
xq_status create_session(xqsip_dialog &dlg, xqsip_role role, unsigned options, xqmedia_sdp_neg *neg,
                         xqsip_inv_session **out)
{
    auto *inv = xq::pool_new<xqsip_inv_session>(dlg.pool, xq::object_name{"inv%p", &dlg}, &dlg, dlg.pool);
    inv->role = role;
    inv->options = with_implied_options(options);
    inv->neg = neg;
    XQ_TRY(create_sdp_pool(dlg, &inv->pool_prov));
    XQ_TRY(create_sdp_pool(dlg, &inv->pool_active));

    // A caller acknowledges reliable responses whenever it can, but only requiring them makes that a must.
    if (inv->options & XQSIP_INV_REQUIRE_100REL)
        XQ_TRY(xqsip_100rel_attach(inv));
    else if (role == XQSIP_ROLE_UAC)
        xqsip_100rel_attach(inv);

    XQ_TRY(xqsip_dlg_add_usage(&dlg, &usage_module, inv));
    // Keeps the dialog in service until release_session gives the count back. It comes after the
    // last step that can fail, so an error leaves no count behind.
    xqsip_dlg_inc_session(&dlg, &usage_module);
    *out = inv;
    return XQ_SUCCESS;
}

/// Neither end of a Proceeding INVITE transaction has a time-out of its own.
void settle_invite_tsx(xqsip_inv_session &inv)
{
    if (!inv.invite_tsx || is_final(inv.invite_tsx->status_code))
        return;
    // Our own INVITE gets a limit on its wait for a final response; an incoming one is refused
    // with 487. After a final status, such as 200, neither is needed.
    if (inv.invite_tsx->role == XQSIP_ROLE_UAC)
        limit_wait(*inv.invite_tsx);
    else
        refuse_pending_invite(inv, XQSIP_SC_REQUEST_TERMINATED);
}

// Called by set_state on entering DISCONNECTED, after the owner's callback, which can therefore
// still read all that is dropped here.
void release_session(xqsip_inv_session &inv)
{
    xqsip_100rel_end_session(&inv);
    xqsip_timer_end_session(&inv);
    settle_invite_tsx(inv);
    keep(inv.last_ack, nullptr);
    keep(inv.invite_req, nullptr);
    keep(inv.pending_bye, nullptr);
    end_pending_redirect(inv);
    // Comes last, since it gives up the hold on the dialog, in whose pool the session lives.
    xqsip_dlg_dec_session(inv.dlg, &usage_module);
}

} // namespace

// For example, 0x20 becomes 0x21, 0x40 becomes 0x42 and 0x10 becomes 0x18. Code that tests a
// support bit need not test the require bit as well.
unsigned with_implied_options(unsigned options)
{
    if (options & XQSIP_INV_REQUIRE_100REL)
        options |= XQSIP_INV_SUPPORT_100REL;
    if (options & XQSIP_INV_REQUIRE_TIMER)
        options |= XQSIP_INV_SUPPORT_TIMER;
    if (options & XQSIP_INV_REQUIRE_ICE)
        options |= XQSIP_INV_SUPPORT_ICE;
    return options;
}

void set_state(xqsip_inv_session &inv, xqsip_inv_state state, xqsip_event *event)
{
    // Makes DISCONNECTED final: a callback that ends the session again while being told of its end
    // comes back here and returns, so the release runs once.
    if (is_over(inv))
        return;

    const unsigned state_bit = 1U << state;
    // Must be read before the bit is set below. CALLING is 1, so its bit is 0x2; the first entry
    // finds it clear and is reported, while one after a restart finds it set and stays silent.
    const bool calling_again = state == XQSIP_INV_STATE_CALLING && (inv.states_seen & state_bit);
    inv.state = state;
    inv.states_seen |= state_bit;

    xqsip_event user_event{.type = XQSIP_EVENT_USER};
    if (const auto tell = callbacks(inv).on_state_changed; tell && !calling_again)
        tell(&inv, event ? event : &user_event);

    // Tests the state asked for and not the session's present one. If the callback for CONFIRMED
    // ends the session, the nested call has released it already, and this outer call must not do
    // so again.
    if (state == XQSIP_INV_STATE_DISCONNECTED)
        release_session(inv);
}

void set_cause(xqsip_inv_session &inv, int code, xq_str reason)
{
    // A higher code replaces a lower one and never the reverse: after 200 a 408 is taken, but
    // after 487 a 200 is ignored. Once the session is over the cause is fixed.
    if (code <= inv.cause || is_over(inv))
        return;

    inv.cause = code;
    // Copied, because the text may lie in a message that goes before the session does.
    if (!reason.empty())
        inv.cause_text = xq_str_dup(inv.pool, reason);
    else
        inv.cause_text = xqsip_code_is_success(code) ? "Normal call clearing" : xqsip_get_status_text(code);
}

void disconnect(xqsip_inv_session &inv, xqsip_event *event, int code, xq_str reason)
{
    // The cause goes first: the callback in set_state may read it, and set_cause does nothing once
    // the session is over.
    set_cause(inv, code, reason);
    set_state(inv, XQSIP_INV_STATE_DISCONNECTED, event);
}

// The event must carry a transaction, whose status becomes the cause.
void disconnect_by(xqsip_inv_session &inv, xqsip_event &event)
{
    disconnect(inv, &event, event.tsx->status_code, event.tsx->status_text);
}

void give_up(xqsip_inv_session &inv)
{
    // A cause already recorded is passed back unchanged, which set_cause ignores; with none, the
    // session ends with 503.
    disconnect(inv, nullptr, inv.cause != 0 ? inv.cause : XQSIP_SC_SERVICE_UNAVAILABLE);
}

// The last answer goes with its transaction, so that no response to a later INVITE is made from
// it.
void clear_invite_tsx(xqsip_inv_session &inv)
{
    inv.invite_tsx = nullptr;
    keep(inv.last_answer, nullptr);
}

} // namespace xqsip::inv

using namespace xqsip::inv;

xq_status xqsip_inv_create_uac(xqsip_dialog *dlg, const xqmedia_sdp_session *offer, unsigned options,
                               xqsip_inv_session **out)
{
    if (!dlg || !out)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    xqmedia_sdp_neg *neg = nullptr;
    // Without an offer the session starts with a null negotiator.
    if (offer)
        XQ_TRY(xqmedia_sdp_neg_create_with_local_offer(dlg->pool, offer, &neg));
    XQ_TRY(create_session(*dlg, XQSIP_ROLE_UAC, options, neg, out));

    XQ_LOG(5, (*out)->obj_name, "UAC invite session created for dialog %s", dlg->obj_name.c_str());
    return XQ_SUCCESS;
}

xq_status xqsip_inv_create_uas(xqsip_dialog *dlg, xqsip_rx_data *invite, const xqmedia_sdp_session *local,
                               unsigned options, xqsip_inv_session **out)
{
    if (!dlg || !invite || !out)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    xqsip_transaction *tsx = xqsip_rdata_get_tsx(invite);
    // The INVITE must already have its server transaction, which becomes invite_tsx below and
    // which responses are matched against.
    if (!tsx || tsx->role != XQSIP_ROLE_UAS || tsx->method.id != XQSIP_INVITE_METHOD)
        return XQ_EINVALIDOP;

    const xqsip_rdata_sdp_info &offer = xqsip_rdata_get_sdp_info(invite);
    // Malformed SDP returns here, before a negotiator or session is made.
    XQ_TRY(offer.sdp_err);
    xqmedia_sdp_neg *neg = nullptr;
    if (offer.sdp)
        XQ_TRY(xqmedia_sdp_neg_create_with_remote_offer(dlg->pool, local, offer.sdp, &neg));
    else if (local)
        XQ_TRY(xqmedia_sdp_neg_create_with_local_offer(dlg->pool, local, &neg));

    XQ_TRY(create_session(*dlg, XQSIP_ROLE_UAS, options, neg, out));
    (*out)->invite_tsx = tsx;
    if (offer.sdp)
        note_carrier(**out, *tsx, *invite);

    XQ_LOG(5, (*out)->obj_name, "UAS invite session created for dialog %s", dlg->obj_name.c_str());
    return XQ_SUCCESS;
}

const char *xqsip_inv_state_name(xqsip_inv_state state)
{
    // The cast turns a negative value into a huge one, so a single comparison catches both ends of
    // the range.
    return static_cast<std::size_t>(state) < std::size(state_names) ? state_names[state] : "??";
}

xq_status xqsip_inv_terminate(xqsip_inv_session *inv, int code, bool notify)
{
    if (!inv)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    // Set before the transaction is terminated, so that whatever this sets off already follows the
    // caller's choice.
    inv->notify = notify;
    if (inv->invite_tsx && inv->invite_tsx->state <= XQSIP_TSX_STATE_COMPLETED)
        xqsip_tsx_terminate(inv->invite_tsx, code);
    // If terminating the transaction has already ended the session, this changes nothing, and the
    // first cause stands.
    disconnect(*inv, nullptr, code);
    return XQ_SUCCESS;
}

xq_status xqsip_inv_uac_restart(xqsip_inv_session *inv, bool cancel_offer)
{
    if (!inv)
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{inv->dlg};
    if (is_over(*inv))
        return XQSIP_ESESSIONTERMINATED;

    // Assigned directly and not through set_state, so the owner is not told. states_seen keeps its
    // bits, which is what silences the next CALLING.
    inv->state = XQSIP_INV_STATE_NULL;
    clear_invite_tsx(*inv);
    // resend passes false, as it sends the same offer again. The name is qualified because the
    // parameter hides the function.
    if (cancel_offer)
        xqsip::inv::cancel_offer(*inv, XQMEDIA_SDP_NEG_STATE_LOCAL_OFFER);
    return XQ_SUCCESS;
}
