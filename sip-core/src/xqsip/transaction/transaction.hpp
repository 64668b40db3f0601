// Client and server transactions (RFC 3261 17).
//
// All work on a transaction, and every call to its user, happens under its lock. That is its dialog's lock when it has
// a dialog, so there is no order between the two to get wrong. A transaction ends by itself, and a pointer to it is
// good only while that lock is held and the user has not been told of state Terminated in an earlier hold. So it is
// created and found locked, in a xqsip::locked_tsx.
//
// The user hears of Terminated exactly once, always with a final status code: the last response's, 408 after a
// time-out, 502 when the name did not resolve, 503 for any other transport failure or when the endpoint stops.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/hash.hpp>
#include <xqsip/endpoint/destination.hpp>
#include <xqsip/endpoint/endpoint.hpp>
#include <xqsip/transaction/event.hpp>

/// How a transaction's messages reach the network.
struct xqsip_tsx_path {
    /// A server's way back.
    xqsip_response_addr res_addr;
    xqsip_tpselector tp_sel;
    xqsip_tp_state_listener *listener = nullptr;
    /// The server has been found, or cannot be, so that the next failure is final.
    bool resolved = false;

    /// A send waits for resolution or for the transport.
    bool sending = false;
    /// Set while that send is a stateless one whose outcome is still wanted.
    xqsip_tx_data *pending_tx = nullptr;
    // What is put off until it ends.
    bool resend_after = false;
    bool rearm_after = false;
    bool destroy_after = false;

    /// The last failure, which a transport's state listener sets without the lock.
    std::atomic<xq_status> error = XQ_SUCCESS;
};

struct xqsip_transaction {
    xq_pool *pool = nullptr;
    xq::object_name obj_name;
    xqsip_endpoint *endpt = nullptr;
    /// May be null.
    xqsip_module *tsx_user = nullptr;
    /// Its dialog's lock, or else `lifetime`.
    xq_group_lock *grp_lock = nullptr;
    /// Counts what keeps the memory: the table, the timers, a send in progress and each hold on the lock. A send that
    /// is left pending keeps one, added where it is left so (transaction_path.cpp) and dropped by resume() in its
    /// completion.
    xq_group_lock *lifetime = nullptr;
    /// The table's reference, from enter_table() to leave_table().
    xq::group_ref_slot table_reference;
    /// When `grp_lock` is a dialog's, the transaction's reference to it, which goes with the transaction's memory.
    xq::group_ref_slot dialog_reference;

    xqsip_role role = XQSIP_ROLE_UAC;
    xqsip_method method;
    std::int32_t cseq = 0;
    xq_str transaction_key;
    xq_hash_entry table_entry;
    xq_str branch;

    xqsip_tsx_state state = XQSIP_TSX_STATE_NULL;
    /// Of the last response sent or received, or what ended the transaction.
    int status_code = 0;
    xq_str status_text;
    /// What retransmissions repeat, with a reference.
    xqsip_tx_data *last_tx = nullptr;

    /// The one in use, with a reference, and where it sends to; null before the first send and after a failure.
    xqsip_transport *transport = nullptr;
    xq_sockaddr addr;
    bool is_reliable = false;
    xqsip_tsx_path path;

    unsigned retransmit_count = 0;
    xq_timer_entry retransmit_timer;
    xq_timer_entry timeout_timer;
    /// Carries a failure out of the transport's call stack.
    xq_timer_entry transport_error_timer;

    xqsip_mod_data mod_data{};
};

// The lock is recursive, and each hold keeps the transaction's memory.
void xqsip_tsx_lock(xqsip_transaction *tsx);
void xqsip_tsx_unlock(xqsip_transaction *tsx);

namespace xqsip {

/// Holds a transaction, which may be null, locked while it lives.
class [[nodiscard]] locked_tsx : public xq::owned<xqsip_transaction, xqsip_tsx_unlock> {
public:
    locked_tsx() = default;

    explicit locked_tsx(xqsip_transaction *tsx) : owned{tsx}
    {
        if (tsx)
            xqsip_tsx_lock(tsx);
    }
};

} // namespace xqsip

// A new transaction is in state Null, and locked without waiting, so creating one is safe under any lock. It shares
// `dialog_lock`, which the caller holds, unless that is null. XQ_EINVALIDOP for an ACK, XQ_EEXISTS when another has the
// same key. It must then be driven, or terminated.

/// For a request that xqsip_tsx_send_msg sends next; the caller keeps its reference until then.
[[nodiscard]] xq_status xqsip_tsx_create_uac(xqsip_module *user, xqsip_tx_data *request, xqsip::locked_tsx *out,
                                             xq_group_lock *dialog_lock = nullptr);
/// For a request that xqsip_tsx_recv_msg feeds it next.
[[nodiscard]] xq_status xqsip_tsx_create_uas(xqsip_module *user, xqsip_rx_data *request, xqsip::locked_tsx *out,
                                             xq_group_lock *dialog_lock = nullptr);

void xqsip_tsx_recv_msg(xqsip_transaction *tsx, xqsip_rx_data *rdata);

/// Sends a client's request or a server's response; null means `last_tx`. The caller's reference is taken over on
/// success only. A failure that is known at once has also been told to the user, as Terminated, when this returns.
[[nodiscard]] xq_status xqsip_tsx_send_msg(xqsip_transaction *tsx, xqsip_tx_data *tdata);
/// Sends once more without touching state or timers. The reference to a `tdata` that is given is taken over on success
/// only; null repeats `last_tx` and needs none.
[[nodiscard]] xq_status xqsip_tsx_retransmit_no_state(xqsip_transaction *tsx, xqsip_tx_data *tdata);

void xqsip_tsx_set_transport(xqsip_transaction *tsx, const xqsip_tpselector &selector);

/// Ends a client INVITE with 408 unless a final response comes in time. XQ_EINVALIDOP for any other transaction,
/// XQ_EEXISTS when that response has come.
xq_status xqsip_tsx_set_timeout(xqsip_transaction *tsx, std::chrono::milliseconds delay);

/// Moves to Terminated with a final code, sending nothing, unless it has ended already. XQ_EINVAL for a code below 200.
xq_status xqsip_tsx_terminate(xqsip_transaction *tsx, int code);
