// The STUN session's record, and what its sending and its receiving half need of each other. The group lock is held.
#pragma once

#include <xqnath/common/group_member.hpp>
#include <xqnath/stun/session.hpp>

struct xq_stun_session : xqnath::group_member {
    xq_stun_config cfg;
    xq_stun_session_cb callbacks;
    void *user_data = nullptr;
    bool use_fingerprint = false;
    unsigned log_flags = XQ_STUN_SESS_LOG_ALL;

    /// For the packet being handled: its message, and the answer to a bad request.
    xq_pool *rx_pool = nullptr;

    xq_stun_auth_type auth_type = XQ_STUN_AUTH_NONE;
    xq_stun_auth_cred cred;
    // From the server's latest challenge.
    xq_str next_nonce;
    xq_str server_realm;

    /// Completed requests stay a moment longer, until their transactions let them go.
    xq_list<xq_stun_tx_data> pending_requests;
    xq_list<xq_stun_tx_data> cached_responses;

    void on_group_gone();
};

namespace xqnath {

enum class direction { sent, received };

void log_message(const xq_stun_session *session, direction way, const xq_stun_msg &msg, xq::bytes packet,
                 const xq_sockaddr &peer);

/// Sends the error response to a request that could not be decoded or authenticated. It is not cached.
void send_refusal(xq_stun_session *session, void *token, xq_stun_msg *response, const xq_stun_req_cred_info &auth_info,
                  const xq_sockaddr &destination);

/// Cancels the timers of all records, which then wait for free_records.
void stop_records(xq_stun_session *session);
void free_records(xq_stun_session *session);

/// Runs an operation under the lock, and gives XQ_EGONE instead of its result when the session went meanwhile.
template <class Operation>
xq_status run_locked(xq_stun_session *session, Operation &&operation)
{
    xq::lock_guard guard{session->group_lock};
    const xq_status status = session->destroying ? XQ_EINVALIDOP : operation();
    return guard.unlock() == XQ_EGONE ? XQ_EGONE : status;
}

} // namespace xqnath
