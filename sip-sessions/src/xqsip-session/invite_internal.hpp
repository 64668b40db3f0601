// The INVITE session's state, for its sources. All their internal functions are called with the dialog locked.
//
// Whatever sends a message or calls the owner may end the session, so a handler asks is_over() before it goes on.
#pragma once

#include <xq/log.hpp>
#include <xqsip-session/invite_messages.hpp>

namespace xqsip::inv {

inline constexpr const char *log_sender = "sip_inv";
inline constexpr xqsip_method update_method{XQSIP_OTHER_METHOD, "UPDATE"};
inline constexpr xqsip_method prack_method{XQSIP_OTHER_METHOD, "PRACK"};
inline constexpr xq_str reliable_tag = "100rel";
inline constexpr xq_str timer_tag = "timer";

constexpr bool is_final(int code)
{
    return code >= XQSIP_SC_OK;
}

constexpr bool is_failure(int code)
{
    return code >= XQSIP_SC_MULTIPLE_CHOICES;
}

inline bool is_over(const xqsip_inv_session &inv)
{
    return inv.state == XQSIP_INV_STATE_DISCONNECTED;
}

inline xqmedia_sdp_neg_state neg_state(const xqsip_inv_session &inv)
{
    return xqmedia_sdp_neg_get_state(inv.neg);
}

extern xqsip_module usage_module;

/// The owner's callbacks, or none while the session does not notify.
const xqsip_inv_callback &callbacks(const xqsip_inv_session &inv);

/// One fork that has answered our INVITE in a provisional response: its answer and the host that carried it (see
/// xqsip_inv_get_peer_carrier), which its 2xx takes up when it comes without a description.
struct early_fork : xq_list_node {
    xq_str to_tag;
    /// In the transaction's pool.
    const xqmedia_sdp_session *answer = nullptr;
    std::optional<xq_sockaddr> host;
};

/// How far the offer/answer exchange of one transaction has come.
struct tsx_record {
    /// Completed or given up, so that any further SDP is a repetition.
    bool sdp_done = false;
    /// The answer came in a provisional response, and another fork may bring its own.
    bool done_early = false;
    /// The To tag that came with the answer.
    xq_str done_tag;
    /// Of a client INVITE transaction, in its pool.
    xq_list<early_fork> forks;
};

/// Made when it is first asked for.
tsx_record &record_of(xqsip_transaction &tsx);

/// Adds the SUPPORT options that the REQUIRE options imply.
unsigned with_implied_options(unsigned options);

/// Does nothing once the session is over. Null stands for an empty USER event.
void set_state(xqsip_inv_session &inv, xqsip_inv_state state, xqsip_event *event);
void set_cause(xqsip_inv_session &inv, int code, xq_str reason = {});
void disconnect(xqsip_inv_session &inv, xqsip_event *event, int code, xq_str reason = {});
/// With the outcome of the event's transaction for its cause.
void disconnect_by(xqsip_inv_session &inv, xqsip_event &event);
/// For a session whose last message cannot be sent, and which no transaction will therefore end.
void give_up(xqsip_inv_session &inv);
void clear_invite_tsx(xqsip_inv_session &inv);

} // namespace xqsip::inv
