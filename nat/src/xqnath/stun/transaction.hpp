// The STUN client transaction (RFC 5389, 7.2): sends one request until its response comes or the time is up.
//
// It matches nothing itself; its owner hands it the response. Every function takes the owner's group lock, and the
// callbacks run with that held.
#pragma once

#include <xq/group_lock.hpp>
#include <xqnath/stun/config.hpp>
#include <xqnath/stun/message.hpp>

struct xq_stun_client_tsx;

struct xq_stun_tsx_cb {
    /// Called once. Response and source are null after a time-out or a failed retransmission.
    void (*on_complete)(xq_stun_client_tsx *tsx, xq_status status, const xq_stun_msg *response,
                        const xq_sockaddr *source) = nullptr;
    /// Required. XQ_EPENDING is success. XQ_EBUSY, a packet dropped by a congested socket, is too when it will be
    /// retransmitted. After XQNATH_ESTUNDESTROYED or XQ_EGONE the transaction is not touched again.
    xq_status (*on_send_msg)(xq_stun_client_tsx *tsx, xq::bytes packet) = nullptr;
    /// No timer can reach the transaction any more: its pool may go.
    void (*on_destroy)(xq_stun_client_tsx *tsx) = nullptr;
};

/// The transaction lies in the pool, which must stay until on_destroy, or else until the group lock has gone.
[[nodiscard]] xq_status xq_stun_client_tsx_create(const xq_stun_config &cfg, xq_pool *pool, xq_group_lock *group_lock,
                                                  const xq_stun_tsx_cb &callbacks, xq_stun_client_tsx **out);

/// Starts the transaction; the packet is not copied. A failure here is not reported through on_complete.
/// Without `retransmit`, as over TCP, the packet is sent once and waited for 39.5 s (RFC 5389 7.2.2).
[[nodiscard]] xq_status xq_stun_client_tsx_send_msg(xq_stun_client_tsx *tsx, bool retransmit, xq::bytes packet);

xq_status xq_stun_client_tsx_on_rx_msg(xq_stun_client_tsx *tsx, const xq_stun_msg &response, const xq_sockaddr &source);

/// Sends the request again now. When `counted`, that takes the place of the next scheduled transmission.
xq_status xq_stun_client_tsx_retransmit(xq_stun_client_tsx *tsx, bool counted);

/// Nothing more is sent or reported, and on_destroy follows after the delay.
xq_status xq_stun_client_tsx_schedule_destroy(xq_stun_client_tsx *tsx, std::chrono::milliseconds delay);

/// Cancels the timers, that of a scheduled destruction too.
xq_status xq_stun_client_tsx_stop(xq_stun_client_tsx *tsx);

void *xq_stun_client_tsx_get_data(const xq_stun_client_tsx *tsx);
xq_status xq_stun_client_tsx_set_data(xq_stun_client_tsx *tsx, void *user_data);
