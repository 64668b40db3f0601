// Agreeing on the session interval and on who refreshes (RFC 4028 sections 7 and 9).
#include <xqsip-session/session_timer.hpp>

#include <xqsip-session/invite_messages_internal.hpp>
#include <xqsip-session/session_timer_headers.hpp>
#include <xqsip-session/session_timer_internal.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

#include <algorithm>

using namespace xqsip::inv;

namespace {

using side = xqsip_session_timer::side;

bool module_initialized = false;

bool applies(const xqsip_inv_session &inv, const xqsip_msg &msg)
{
    // The method is read from CSeq, which responses carry too, so one test serves both directions.
    // A message without CSeq is left alone.
    const auto *cseq = xqsip_msg_find_hdr<xqsip_cseq_hdr>(&msg, XQSIP_H_CSEQ);
    return (inv.options & XQSIP_INV_SUPPORT_TIMER) && cseq &&
           (cseq->method.id == XQSIP_INVITE_METHOD || cseq->method == update_method);
}

xq_status fail_with(int code, int *out)
{
    // Stores the SIP code if the caller wants it and returns the same code as a status, so that a
    // failing path can end in one return.
    if (out)
        *out = code;
    return xqsip_status_from_code(code);
}

xq_status fail_for_missing_argument(int *code)
{
    // The peer or session gets 500 through the code, while the caller sees XQ_EINVAL instead of
    // the status made from it.
    fail_with(XQSIP_SC_INTERNAL_SERVER_ERROR, code);
    return XQ_EINVAL;
}

/// The refresher parameter in a transaction in which this side has that role.
xq_str refresher_param(side refresher, xqsip_role own_role)
{
    if (refresher == side::unknown)
        return {};
    // "uac" is whoever sent the request. Local refresher and own role UAC gives "uac"; remote
    // refresher and own role UAS compares false with false and also gives "uac"; local refresher
    // and own role UAS gives "uas".
    return (refresher == side::local) == (own_role == XQSIP_ROLE_UAC) ? "uac" : "uas";
}

side refresher_named(const xqsip_sess_expires_hdr *header, xqsip_role own_role)
{
    // The reverse of refresher_param: both sides are written out for this role and compared with
    // the header, ignoring case. A missing header, or a missing or strange parameter, ends as
    // unknown.
    for (const side candidate : {side::local, side::remote})
        if (header && xq::iequals(header->refresher, refresher_param(candidate, own_role)))
            return candidate;
    return side::unknown;
}

// A message may be sent more than once, so each of these takes the place of an earlier one.

void set_sess_expires(xqsip_tx_data &message, const xqsip_session_timer &timer, xqsip_role own_role)
{
    if (xqsip_hdr *earlier = xqsip_sess_expires_hdr_find(message.msg->headers))
        xq_list_erase(earlier);
    // While no refresher is agreed the parameter is empty, which leaves the choice to the peer.
    message.msg->headers.push_back(xqsip_sess_expires_hdr_create(message.pool, timer.setting.sess_expires,
                                                                 refresher_param(timer.refresher, own_role)));
}

void set_min_se(xqsip_tx_data &message, const xqsip_session_timer &timer)
{
    if (xqsip_hdr *earlier = xqsip_min_se_hdr_find(message.msg->headers))
        xq_list_erase(earlier);
    message.msg->headers.push_back(xqsip_min_se_hdr_create(message.pool, timer.setting.min_se));
}

void require_timer(xqsip_tx_data &response)
{
    // Extends a Require header that is already there and adds the tag only if it is absent, so
    // that a response passed here twice does not list it twice.
    auto *require = xqsip_msg_find_hdr<xqsip_generic_array_hdr>(response.msg, XQSIP_H_REQUIRE);
    if (!require)
        response.msg->headers.push_back(create_require(response.pool, XQSIP_INV_REQUIRE_TIMER));
    else if (!xqsip_generic_array_hdr_contains(require, timer_tag))
        require->values.push_back(timer_tag);
}

void raise_minimum(xqsip_timer_setting &setting, std::uint32_t min_se)
{
    // Neither value is ever lowered, and the interval is kept at or above the minimum. From 90 and
    // 1800, a minimum of 120 gives 120 and 1800, and one of 3600 gives 3600 and 3600.
    setting.min_se = std::max(setting.min_se, min_se);
    setting.sess_expires = std::max(setting.sess_expires, setting.min_se);
}

/// RFC 4028 section 9, table 2. A refresher that was agreed on stays one.
side choose_refresher(const xqsip_session_timer &timer, const xqsip_rx_data &request,
                      const xqsip_sess_expires_hdr *header)
{
    // What the request names comes first, then what was agreed before.
    if (const side named = refresher_named(header, XQSIP_ROLE_UAS); named != side::unknown)
        return named;
    if (timer.refresher != side::unknown)
        return timer.refresher;
    // With nothing named or agreed, the peer refreshes only if it sent Session-Expires and lists
    // the extension as supported. Otherwise this side does, since a peer without the extension
    // would not know to.
    return header && xqsip_generic_array_hdr_contains(request.msg_info.supported, timer_tag) ? side::remote
                                                                                             : side::local;
}

xq_status on_interval_too_small(xqsip_inv_session &inv, const xqsip_rx_data &response)
{
    const xqsip_min_se_hdr *minimum = xqsip_min_se_hdr_find(response.msg_info.msg->headers);
    if (!minimum) {
        XQ_LOG(3, inv.obj_name, "Received 422 (Session Interval Too Small) response without Min-SE header!");
        xqsip_timer_end_session(&inv);
        return XQSIP_EMISSINGHDR;
    }

    // Asking for the same again would go on for ever.
    const xqsip_transaction *tsx = xqsip_rdata_get_tsx(&response);
    const xqsip_sess_expires_hdr *asked = tsx ? xqsip_sess_expires_hdr_find(tsx->last_tx->msg->headers) : nullptr;
    // Trying again makes sense only if the peer wants more than was asked. Having asked for 1800,
    // a Min-SE of 3600 leads to another try, while one of 1800 or less ends with the 422.
    if (!asked || minimum->min_se <= asked->sess_expires)
        return xqsip_status_from_code(XQSIP_SC_SESSION_TIMER_TOO_SMALL);

    // The setting has to be raised before xqsip_timer_update_req, which copies it into the
    // headers. The refused request itself is used again, with its old timer headers replaced.
    raise_minimum(timer_of(inv).setting, minimum->min_se);
    xqsip::tdata_ref request = xqsip::share(tsx->last_tx);
    XQ_TRY(xqsip_timer_update_req(&inv, request.get()));
    xqsip::prepare_resend(request.get());
    return resend(inv, std::move(request));
}

/// The answerer may only shorten the interval.
void take_answered_interval(const xqsip_inv_session &inv, xqsip_timer_setting &setting, std::uint32_t interval)
{
    // With a minimum of 120 and 1800 asked for, an answer of 600 is taken as it is. An answer of
    // 100 first lowers the minimum to 100, so that the next test lets it through. Answers of 60 or
    // 3600 are ignored and 1800 stays.
    if (interval < setting.min_se && interval >= XQSIP_TIMER_ABSOLUTE_MIN_SE) {
        XQ_LOG(3, inv.obj_name,
               "Peer responds with bad Session-Expires, %ds, which is less than Min-SE specified in request, %ds. "
               "Well, let's just accept and use it.",
               static_cast<int>(interval), static_cast<int>(setting.min_se));
        setting.min_se = interval;
    }
    if (interval >= setting.min_se && interval <= setting.sess_expires)
        setting.sess_expires = interval;
}

xq_status on_accepted(xqsip_inv_session &inv, const xqsip_rx_data &response, int *code)
{
    const xqsip_sess_expires_hdr *header = xqsip_sess_expires_hdr_find(response.msg_info.msg->headers);
    // Without a Session-Expires there are three outcomes. If timers are required, the call fails
    // with 421; if they are not always used, they are stopped and the response is fine; otherwise
    // this side goes on with its own interval and does the refreshing.
    if (!header && (inv.options & XQSIP_INV_REQUIRE_TIMER)) {
        xqsip_timer_end_session(&inv);
        return fail_with(XQSIP_SC_EXTENSION_REQUIRED, code);
    }
    if (!header && !(inv.options & XQSIP_INV_ALWAYS_USE_TIMER))
        return xqsip_timer_end_session(&inv);

    xqsip_session_timer &timer = timer_of(inv);
    if (header)
        take_answered_interval(inv, timer.setting, header->sess_expires);
    // Only an answer that names "uas" leaves the refreshing to the peer. Silence or an odd value
    // makes it ours, so a refresher is always set before the timers start.
    timer.refresher = refresher_named(header, XQSIP_ROLE_UAC) == side::remote ? side::remote : side::local;
    timer.active = true;
    start_timers(timer);
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsip_timer_init_module(xqsip_endpoint *endpoint)
{
    if (!endpoint)
        return XQ_EINVAL;
    if (module_initialized)
        return XQ_SUCCESS;

    XQ_TRY(xqsip_timer_register_headers());
    XQ_TRY(xqsip_endpt_add_capability(endpoint, XQSIP_H_SUPPORTED, {&timer_tag, 1}));
    if (xqsip_endpt_atexit(endpoint, [](xqsip_endpoint *) { module_initialized = false; }) != XQ_SUCCESS)
        XQ_LOG(1, "sip_timer", "Failed to register Session Timer deinit.");
    // Set last, so that after a failed registration another call tries again.
    module_initialized = true;
    return XQ_SUCCESS;
}

xq_status xqsip_timer_init_session(xqsip_inv_session *inv, const xqsip_timer_setting &setting)
{
    if (setting.min_se < XQSIP_TIMER_ABSOLUTE_MIN_SE)
        return XQ_ETOOSMALL;
    if (!inv || setting.sess_expires < setting.min_se)
        return XQ_EINVAL;

    // Called by the application, which need not hold the dialog lock as the INVITE session does
    // for the other calls.
    const xqsip::locked_dialog guard{inv->dlg};
    xqsip_session_timer &timer = timer_of(*inv);
    timer.setting = setting;
    // Forgets what was agreed, so that the next exchange chooses a refresher anew.
    timer.refresher = side::unknown;
    timer.with_sdp = false;
    return xqsip_timer_end_session(inv);
}

xq_status xqsip_timer_end_session(xqsip_inv_session *inv)
{
    if (!inv)
        return XQ_EINVAL;
    if (inv->timer) {
        // With this off, xqsip_timer_update_resp neither adds Session-Expires to a 2xx nor starts
        // timers. The record keeps its setting and refresher for the next exchange.
        inv->timer->active = false;
        stop_timers(*inv->timer);
    }
    return XQ_SUCCESS;
}

xq_status xqsip_timer_update_req(xqsip_inv_session *inv, xqsip_tx_data *request)
{
    if (!inv || !request)
        return XQ_EINVAL;
    if (applies(*inv, *request->msg)) {
        // The sender of a request is its UAC, whichever side set up the dialog. A session without
        // a record gets one with the default setting here.
        set_sess_expires(*request, timer_of(*inv), XQSIP_ROLE_UAC);
        set_min_se(*request, timer_of(*inv));
    }
    return XQ_SUCCESS;
}

xq_status xqsip_timer_process_resp(xqsip_inv_session *inv, const xqsip_rx_data *response, int *code)
{
    if (!inv || !response)
        return fail_for_missing_argument(code);

    const int received = response->msg_info.msg->status.code;
    const bool wanted = applies(*inv, *response->msg_info.msg);
    // Comes before the test for timer use, because a 422 is a failure for a session without timers
    // too; only the retry depends on them.
    if (received == XQSIP_SC_SESSION_TIMER_TOO_SMALL)
        return wanted ? on_interval_too_small(*inv, *response) : xqsip_status_from_code(received);
    if (!wanted)
        return XQ_SUCCESS;
    if (xqsip_code_is_success(received))
        return on_accepted(*inv, *response, code);

    const xqsip_transaction *tsx = xqsip_rdata_get_tsx(response);
    // Covers 400 to 599 and leaves out 600 and above. Whether the refused UPDATE was our refresh
    // is settled in on_update_refused.
    if (tsx && tsx->method == update_method && received >= XQSIP_SC_BAD_REQUEST && received < XQSIP_SC_BUSY_EVERYWHERE)
        on_update_refused(timer_of(*inv), *tsx);
    return XQ_SUCCESS;
}

xq_status xqsip_timer_process_req(xqsip_inv_session *inv, const xqsip_rx_data *request, int *code)
{
    if (!inv || !request)
        return fail_for_missing_argument(code);
    const xqsip_msg &msg = *request->msg_info.msg;
    if (!applies(*inv, msg))
        return XQ_SUCCESS;

    const xqsip_sess_expires_hdr *header = xqsip_sess_expires_hdr_find(msg.headers);
    // Neither the peer nor our options ask for a timer, so one that still runs from an earlier
    // exchange is stopped.
    if (!header && !(inv->options & (XQSIP_INV_REQUIRE_TIMER | XQSIP_INV_ALWAYS_USE_TIMER)))
        return xqsip_timer_end_session(inv);

    xqsip_session_timer &timer = timer_of(*inv);
    // The peer's minimum is taken in before its interval is judged. With our minimum at 90, a
    // request with Min-SE 120 and an interval of 100 gets 422, though 100 alone would pass.
    if (const xqsip_min_se_hdr *minimum = xqsip_min_se_hdr_find(msg.headers))
        raise_minimum(timer.setting, minimum->min_se);
    if (header && header->sess_expires < timer.setting.min_se)
        return fail_with(XQSIP_SC_SESSION_TIMER_TOO_SMALL, code);

    if (header)
        timer.setting.sess_expires = header->sess_expires;
    timer.refresher = choose_refresher(timer, *request, header);
    // Only marks the agreement. The timers start in xqsip_timer_update_resp, once a 2xx is being
    // given.
    timer.active = true;
    return XQ_SUCCESS;
}

xq_status xqsip_timer_update_resp(xqsip_inv_session *inv, xqsip_tx_data *response)
{
    if (!inv || !response)
        return XQ_EINVAL;
    if (!applies(*inv, *response->msg))
        return XQ_SUCCESS;

    xqsip_session_timer &timer = timer_of(*inv);
    const int code = response->msg->status.code;
    if (code == XQSIP_SC_SESSION_TIMER_TOO_SMALL) {
        // Tells the peer the smallest interval with which it can try again.
        set_min_se(*response, timer);
    } else if (xqsip_code_is_success(code) && timer.active) {
        // Relies on xqsip_timer_process_req having run for the request, as that sets the interval,
        // the refresher and the active mark used here.
        set_sess_expires(*response, timer, XQSIP_ROLE_UAS);
        // A peer that has to refresh is told by Require that the extension is in force. When this
        // side refreshes, the peer need not know of it.
        if (!timer.refreshes_locally())
            require_timer(*response);
        start_timers(timer);
    }
    return XQ_SUCCESS;
}
