// The sends that a transport has taken and not yet completed.
#pragma once

#include <xqsip/transport/transport_internal.hpp>

#include <optional>

namespace xqsip {

/// It lies in the transport's pool, not in the tx data, since the I/O queue may still point to it when the transport
/// has failed the send and let go of the message.
struct pending_send : xq_list_node, xq_ioqueue_op_key {
    /// Null once it is completed.
    xqsip_tx_data *tdata = nullptr;
    /// The owner may invalidate the tx data's own view meanwhile, though not print it again.
    xq::bytes text;
    /// After this it is no longer worth starting.
    std::optional<xq_time_val> expiry;
};

/// Each function takes the transport's lock, and completes sends outside it.
class pending_sends {
public:
    explicit pending_sends(xqsip_transport *transport) : transport_{transport} {}

    pending_send *add(xqsip_tx_data *tdata);
    /// For a send that ended at once, so that its starter returns the outcome.
    void forget(pending_send *send);
    /// Does nothing for one that has been completed.
    void complete(pending_send *send, xq_ssize sent);
    void fail_all(xq_status reason);

    /// Oldest first; for whoever holds the transport's lock.
    const xq_list<pending_send> &active() const { return active_; }

private:
    xqsip_tx_data *take(pending_send *send);
    xqsip_tx_data *take_oldest();

    xqsip_transport *transport_;
    xq_list<pending_send> active_;
    xq_list<pending_send> spare_;
};

} // namespace xqsip
