// What the sources of the INVITE session share. Everything here is called with the dialog locked.
//
// Whatever sends a message or calls the owner may end the session, so a handler asks is_over() before it goes on.
// Events are TSX_STATE ones unless they are only passed on to the owner.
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

// invite_usage.cpp

extern xqsip_module usage_module;

/// The owner's callbacks, or none while the session does not notify.
const xqsip_inv_callback &callbacks(const xqsip_inv_session &inv);

/// How far the offer/answer exchange of one transaction has come.
struct tsx_record {
    /// Completed or given up, so that any further SDP is a repetition.
    bool sdp_done = false;
    /// The answer came in a provisional response, and another fork may bring its own.
    bool done_early = false;
    /// The To tag that came with the answer.
    xq_str done_tag;
};

/// Made when it is first asked for.
tsx_record &record_of(xqsip_transaction &tsx);

// invite_session.cpp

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

// invite_messages.cpp

/// A Require header for the REQUIRE options that a peer is told of; null when there are none.
[[nodiscard]] xqsip_generic_array_hdr *create_require(xq_pool *pool, unsigned options);
/// Ends the session in whichever way its state asks for, and sends that.
xq_status hang_up(xqsip_inv_session &inv, int code, xq_str reason = {});
/// The pending BYE, or else a new one.
xq_status send_bye(xqsip_inv_session &inv);
/// A final response of 300 or more to the incoming INVITE, for which nobody has the request any more.
void refuse_pending_invite(xqsip_inv_session &inv, int code);
/// Bounds the wait for the final response to an INVITE that is no longer wanted (RFC 3261 9.1).
void limit_wait(xqsip_transaction &invite);

// offer_answer.cpp

/// Feeds the message's offer or answer, if any, to the negotiator. XQMEDIA_SDP_EINSDP for a body that is no usable SDP,
/// XQ_EINVALIDOP for an offer that the owner leaves unanswered.
xq_status process_sdp(xqsip_inv_session &inv, xqsip_transaction &tsx, xqsip_rx_data &rdata);
xq_status negotiate(xqsip_inv_session &inv);
/// Whether our answer is ready to be negotiated.
bool has_answer_due(const xqsip_inv_session &inv);
/// Negotiates that answer, if there is one, and puts it into an ACK or a PRACK.
void add_due_answer(xqsip_inv_session &inv, xqsip_tx_data &request);
/// The description that a response to the INVITE with that code must carry, or null. `local` may be null.
[[nodiscard]] xq_status sdp_for_response(xqsip_inv_session &inv, int code, const xqmedia_sdp_session *local,
                                         const xqmedia_sdp_session **out);
/// Makes `offer`, the first or a later one, the pending local description.
[[nodiscard]] xq_status start_offer(xqsip_inv_session &inv, const xqmedia_sdp_session &offer);
/// Takes the negotiator back to where it stood when that INVITE was first sent.
void rewind_offer(xqsip_inv_session &inv, const xqsip_msg &invite);
/// Cancels the pending offer, if the negotiator is in that one of its two offer states.
void cancel_offer(xqsip_inv_session &inv, xqmedia_sdp_neg_state whose);
/// Cancels the offer of a request of ours that has ended without bringing an answer.
void withdraw_unanswered_offer(xqsip_inv_session &inv, xqsip_transaction &tsx);

// own_requests.cpp: client transactions

void on_own_invite(xqsip_inv_session &inv, xqsip_event &event);
void on_own_reinvite(xqsip_inv_session &inv, xqsip_event &event);
/// For any other, once it has a final code.
void on_own_request_ended(xqsip_inv_session &inv, xqsip_event &event);
/// Readies a request that has been sent for a new transaction.
void prepare_resend(xqsip_tx_data &request);
/// Sends a refused request again; the first INVITE restarts the session, which ends if that fails.
xq_status resend(xqsip_inv_session &inv, tdata_ref request);

// acknowledgement.cpp

/// Answers a 2xx to an INVITE, first or repeated, with an ACK.
void acknowledge(xqsip_inv_session &inv, xqsip_rx_data &response);
xq_status send_ack(xqsip_inv_session &inv, tdata_ref ack);
/// An ACK that came with a branch of its own. Whether it is of no interest to anyone else.
bool on_rx_ack(xqsip_inv_session &inv, xqsip_rx_data &ack);
/// The ACK of a 2xx has come, whichever way.
void on_acknowledged(xqsip_inv_session &inv, xqsip_transaction &invite, xqsip_event &event);

// peer_requests.cpp: server transactions

void on_peer_invite(xqsip_inv_session &inv, xqsip_event &event);
void on_peer_reinvite(xqsip_inv_session &inv, xqsip_event &event);
/// For a request that has just arrived.
void on_peer_request(xqsip_inv_session &inv, xqsip_event &event);

// secure_dialog.cpp

/// Whether the Contact and the first Record-Route keep a dialog on secure transports (RFC 5630 5.1).
bool stays_secure(const xqsip_rx_data &rdata);
[[nodiscard]] xqsip_hdr *create_sips_warning(xq_pool *pool, const xqsip_endpoint *endpoint);
/// False when the event's message would make a secure dialog insecure. A request has then been refused, and for a 2xx
/// the session is being ended.
bool check_secure_dialog(xqsip_inv_session &inv, xqsip_event &event);

// redirection.cpp

/// Marks the current target as failed and offers the next ones to the owner. False when none is left to try.
bool try_next_target(xqsip_inv_session &inv, int code, xq_str reason, xqsip_event *event);
/// Ends the wait for the owner's decision, if there is one.
void end_pending_redirect(xqsip_inv_session &inv);

} // namespace xqsip::inv
