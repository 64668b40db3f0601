// Session timers (RFC 4028): one side refreshes the session at half the agreed interval, by UPDATE where the peer
// allows it and else by re-INVITE, and either side ends it with 408 when no refresh succeeds in time.
//
// An application initialises the module and each session. The rest is called by the INVITE session, with its dialog
// locked, and does nothing without XQSIP_INV_SUPPORT_TIMER.
#pragma once

#include <xqsip-session/invite_session.hpp>

/// In seconds. RFC 4028 section 4 allows no shorter interval.
inline constexpr std::uint32_t XQSIP_TIMER_ABSOLUTE_MIN_SE = 90;

/// In seconds.
struct xqsip_timer_setting {
    /// The shortest interval that this side accepts.
    std::uint32_t min_se = XQSIP_TIMER_ABSOLUTE_MIN_SE;
    /// The interval that it asks for.
    std::uint32_t sess_expires = 1800;

    bool operator==(const xqsip_timer_setting &) const = default;
};

inline void xqsip_timer_setting_default(xqsip_timer_setting *setting)
{
    *setting = {};
}

/// Registers the headers and announces "timer"; further calls do nothing until the endpoint is destroyed.
[[nodiscard]] xq_status xqsip_timer_init_module(xqsip_endpoint *endpoint);

/// Starts afresh with this setting; a session that is never given one has the default. XQ_ETOOSMALL for a minimum below
/// XQSIP_TIMER_ABSOLUTE_MIN_SE, XQ_EINVAL for an interval below the minimum.
[[nodiscard]] xq_status xqsip_timer_init_session(xqsip_inv_session *inv, const xqsip_timer_setting &setting = {});

/// Stops the timers, until another INVITE or UPDATE agrees on an interval.
xq_status xqsip_timer_end_session(xqsip_inv_session *inv);

/// Gives an INVITE or UPDATE of ours its headers.
xq_status xqsip_timer_update_req(xqsip_inv_session *inv, xqsip_tx_data *request);

/// Takes the final response to it. A 2xx starts the timers; a failure then sets `*code`, which may be null, to what the
/// session must end with. For a 422, success means that the request has been sent again with a longer interval.
xq_status xqsip_timer_process_resp(xqsip_inv_session *inv, const xqsip_rx_data *response, int *code);

/// Takes a received INVITE or UPDATE. A failure sets `*code`, which may be null, to what it must be answered.
xq_status xqsip_timer_process_req(xqsip_inv_session *inv, const xqsip_rx_data *request, int *code);

/// Gives the response to it its headers. A 2xx starts the timers.
xq_status xqsip_timer_update_resp(xqsip_inv_session *inv, xqsip_tx_data *response);

/// Ends the session when the event's failed transaction was our refresh.
xq_status xqsip_timer_handle_refresh_error(xqsip_inv_session *inv, const xqsip_event *event);
