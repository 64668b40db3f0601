// What the files of the transaction layer share. Unless noted, each function needs the transaction locked.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

namespace xqsip::tsx {

inline constexpr const char *sender = "sip_transaction";

inline bool is_invite(const xqsip_transaction *tsx)
{
    return tsx->method.id == XQSIP_INVITE_METHOD;
}

/// Each call to the user or to a transport may end the transaction, so whatever follows one asks this first.
inline bool has_ended(const xqsip_transaction *tsx)
{
    return tsx->state >= XQSIP_TSX_STATE_TERMINATED;
}

// transaction.cpp

/// Empty while another thread holds the transaction.
locked_tsx try_lock(xqsip_transaction *tsx);
/// An empty reason means the code's own.
void set_status(xqsip_transaction *tsx, int code, xq_str reason = {});
/// Tells the user.
void set_state(xqsip_transaction *tsx, xqsip_tsx_state state, const xqsip_event &cause);
/// Moves to Terminated with that status, unless it has ended.
void terminate(xqsip_transaction *tsx, int code, xq_str reason, const xqsip_event &cause);
/// Leaves the table and lets go of everything, without a word to the user.
void shut_down(xqsip_transaction *tsx);

// state_machine.cpp

xq_status dispatch(xqsip_transaction *tsx, const xqsip_event &event);
void init_timers(xqsip_transaction *tsx);
void arm_timeout(xqsip_transaction *tsx, std::chrono::milliseconds delay);
/// With the delay that is due next, if the last message is one that is repeated at all. While a send is in progress,
/// that is put off.
void arm_retransmission(xqsip_transaction *tsx);
void stop_retransmission(xqsip_transaction *tsx);

// transaction_path.cpp

void init_path(xqsip_transaction *tsx);
/// A failure has ended the transaction, unless the message was unfit to be sent anywhere.
xq_status send(xqsip_transaction *tsx, xqsip_tx_data *tdata);
void use_transport(xqsip_transaction *tsx, xqsip_transport *transport, const xq_sockaddr &address);
/// The outcome of a stateless send in progress, and what waits for it, is no longer wanted.
void abandon_stateless_send(xqsip_transaction *tsx);
void close_path(xqsip_transaction *tsx);

// transaction_layer.cpp

/// Null while the layer is not running. Needs no lock.
xqsip_endpoint *layer_endpoint();
xq_str make_client_key(xq_pool *pool, const xqsip_method &method, xq_str branch);
/// The table holds a reference from now on.
[[nodiscard]] xq_status enter_table(xqsip_transaction *tsx);
void leave_table(xqsip_transaction *tsx);
void attach(xqsip_rx_data *rdata, xqsip_transaction *tsx);

// stateful_send.cpp

xqsip_module *stateful_util_module();

} // namespace xqsip::tsx
