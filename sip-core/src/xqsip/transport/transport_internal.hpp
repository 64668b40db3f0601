// What the manager and the kinds of transport share.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/text_writer.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/transport/transport_manager.hpp>

struct xqsip_tpmgr {
    xq_pool_factory *factory = nullptr;
    xqsip_tpmgr_cfg cfg;
    std::atomic<xqsip_tp_state_callback> on_state = nullptr;

    /// Guards the lists and the transports' idle timers. Only the timer heap's lock is taken under it.
    xq_mutex lock;
    /// Newest first, so that a transport shadows an older one with the same key. The I/O queue's 64 sockets bound it.
    xq_list<xqsip_transport> transports;
    xq_list<xqsip_tpfactory> factories;
};

namespace xqsip {

inline constexpr const char *transport_sender = "sip_transport";

/// Fills in what follows from the key, and makes the group lock, which takes the pool over: `release` runs when the
/// last reference to the lock has gone. `creation` gets the first one, for the time until the transport is registered.
[[nodiscard]] xq_status init_transport(xqsip_transport *transport, xqsip_tpmgr *manager, xq::owned_pool &pool,
                                       const xqsip_transport_key &key, xq_group_lock_handler release,
                                       xq::group_ref *creation);

void report_state(xqsip_transport *transport, xqsip_transport_state state, xq_status status = XQ_SUCCESS);
void tell_listeners(xqsip_transport *transport, xqsip_transport_state state, const xqsip_transport_state_info &info);

/// Ends a connection: reports it as disconnected and shuts the transport down. Only the first reason counts.
void disconnect(xqsip_transport *transport, xq_status reason);

/// Lets a connection end once what is being sent is out, so that a peer gets the last answer whole; a transport
/// without that ends at once, as with disconnect.
void end_after_sends(xqsip_transport *transport, xq_status reason);

/// Destroys a transport whatever its references.
void destroy_now(xqsip_transport *transport);

/// Hands the tx data's text to the transport, and keeps the tx data while that is pending.
[[nodiscard]] xq_status start_send(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &remote,
                                   void *token, xqsip_tp_send_callback callback);
/// For a transport, outside its lock, when a pending send has ended.
void complete_send(xqsip_tx_data *tdata, xq_ssize sent);

/// Notes in the tx data where it is being sent.
void note_destination(xqsip_tx_data *tdata, xqsip_transport *transport, const xq_sockaddr &remote);
/// For a datagram of `size` bytes of which the packet holds the first XQSIP_MAX_PKT_LEN: a request is answered with
/// 513 where that much of it can be read, and anything else is dropped.
void receive_oversized_datagram(xqsip_tpmgr *manager, xqsip_rx_data *rdata, std::size_t size);

/// Notes in the rx data where its packets come from.
void note_source(xqsip_rx_data *rdata, const xq_sockaddr &source);

/// The one line by which the log knows a message, cut to fit and NUL-terminated.
void describe_message(const xqsip_msg *msg, const char *object_name, std::span<char> buffer);

/// The address's text in the pool, and its port.
xqsip_host_port to_host_port(xq_pool *pool, const xq_sockaddr &address);

} // namespace xqsip
