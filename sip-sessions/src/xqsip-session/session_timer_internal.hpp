// A session's timer record. session_timer.cpp agrees on its values with the peer, and session_refresh.cpp acts on them.
#pragma once

#include <xqsip-session/session_timer.hpp>

struct xqsip_session_timer {
    /// Which side refreshes. The headers say "uac" or "uas", which depends on who sends the request.
    enum class side { unknown, local, remote };

    xqsip_inv_session *inv = nullptr;
    bool active = false;
    /// As raised or lowered by the peer.
    xqsip_timer_setting setting;
    side refresher = side::unknown;
    xq_time_val last_refresh;

    bool use_update = false;
    /// A re-INVITE always has an offer, and an UPDATE once the peer has refused one without.
    bool with_sdp = false;
    /// Our refresh that is under way, with a reference; else null.
    xqsip_tx_data *refresh_request = nullptr;

    /// Runs on the refresher's side only.
    xq_timer_entry refresh_timer;
    xq_timer_entry expiry_timer;

    bool refreshes_locally() const { return refresher == side::local; }
};

namespace xqsip::inv {

/// The session's record, made with the default setting when it has none.
xqsip_session_timer &timer_of(xqsip_inv_session &inv);

/// Counts the interval from now.
void start_timers(xqsip_session_timer &timer);
void stop_timers(xqsip_session_timer &timer);

/// Some peers refuse an UPDATE without a body, so a refresh that went as one is tried again with an offer.
void on_update_refused(xqsip_session_timer &timer, const xqsip_transaction &update);

} // namespace xqsip::inv
