// Sending without a transaction: resolving the destination, filling in the Via, and failing over from one server to the
// next. Transactions send their first message this way too.
#pragma once

#include <xq/group_lock.hpp>
#include <xqsip/endpoint/destination.hpp>
#include <xqsip/endpoint/endpoint.hpp>

struct xqsip_send_state;

/// Tells of each attempt: the number of bytes, or a negated status. `*cont` is set when it failed and another address
/// remains, and may be cleared; the call that leaves it clear is the last. It may run before the send returns.
using xqsip_send_callback = void (*)(xqsip_send_state *state, xq_ssize sent, bool *cont);

/// Who follows a send.
struct xqsip_send_observer {
    void *token = nullptr;
    /// Without one, only the first address is tried.
    xqsip_send_callback callback = nullptr;
    /// The lock under which the tx data is touched, if any. The caller holds it, and whatever the send does later on a
    /// polling thread takes it, the callback included.
    xq_group_lock *lock = nullptr;
};

struct xqsip_send_state {
    xqsip_send_observer observer;
    xqsip_endpoint *endpoint = nullptr;
    xqsip_tx_data *tdata = nullptr;
    /// Of this attempt; null when it did not get that far.
    xqsip_transport *transport = nullptr;
    xq_sockaddr addr;
    /// On the observer's lock, from the start until the last attempt has been concluded. The state lies in the tx
    /// data's pool, which runs no destructor: whoever ends the send drops it, after the tx data.
    xq::group_ref_slot observers_reference;
};

/// On success the caller's reference is taken over, and the outcome goes to the observer. Only an unusable route is
/// returned. A request of 1300 bytes or more tries TCP before UDP (RFC 3261 18.1.1).
[[nodiscard]] xq_status xqsip_endpt_send_request_stateless(xqsip_endpoint *endpoint, xqsip_tx_data *request,
                                                           const xqsip_send_observer &observer = {});

/// On success the caller's reference is taken over, and the outcome goes to the observer. Only a send on the address's
/// own transport that fails at once is returned.
[[nodiscard]] xq_status xqsip_endpt_send_response(xqsip_endpoint *endpoint, const xqsip_response_addr &address,
                                                  xqsip_tx_data *response, const xqsip_send_observer &observer = {});

/// The same to where the request asks for it, but the reference is consumed whatever the outcome.
xq_status xqsip_endpt_send_response_to_source(xqsip_endpoint *endpoint, const xqsip_rx_data *request,
                                              xqsip_tx_data *response, const xqsip_send_observer &observer = {});
