// The transport manager owns every transport and listener. It finds or makes the transport for a destination, and
// turns the bytes that transports receive into messages. Any thread may call.
#pragma once

#include <xqsip/transport/rx_data.hpp>
#include <xqsip/transport/transport.hpp>
#include <xqsip/transport/tx_data.hpp>

struct xqsip_endpoint;

/// What the endpoint lends to its manager.
struct xqsip_tpmgr_cfg {
    /// Only handed back to the callbacks.
    xqsip_endpoint *endpoint = nullptr;
    xq_timer_heap *timer_heap = nullptr;
    xq_ioqueue *ioqueue = nullptr;
    /// A message, or with a status one that cannot be used.
    void (*on_rx_msg)(xqsip_endpoint *endpoint, xq_status status, xqsip_rx_data *rdata) = nullptr;
    /// Must print the message. A failure stops the send.
    xq_status (*on_tx_msg)(xqsip_endpoint *endpoint, xqsip_tx_data *tdata) = nullptr;
};

/// The manager lies in the pool, and takes other pools from the same factory.
[[nodiscard]] xq_status xqsip_tpmgr_create(xq_pool *pool, const xqsip_tpmgr_cfg &cfg, xqsip_tpmgr **out);
/// Destroys every transport, whatever its references, and every listener. Nobody may be polling.
void xqsip_tpmgr_destroy(xqsip_tpmgr *manager);
/// At level 3.
void xqsip_tpmgr_dump(xqsip_tpmgr *manager);
std::size_t xqsip_tpmgr_get_transport_count(xqsip_tpmgr *manager);

/// Hands the transport to the manager. It takes the place of an older one with the same key, which lives on for its
/// users.
void xqsip_transport_register(xqsip_tpmgr *manager, xqsip_transport *transport);

/// XQSIP_ETYPEEXISTS when there is a listener of that type.
[[nodiscard]] xq_status xqsip_tpmgr_register_tpfactory(xqsip_tpmgr *manager, xqsip_tpfactory *factory);
xq_status xqsip_tpmgr_unregister_tpfactory(xqsip_tpmgr *manager, xqsip_tpfactory *factory);

/// The selected transport, one that reaches the address, or a new connection to it, with a reference for the caller.
/// XQSIP_ETPNOTSUITABLE when the selection is of another type, XQSIP_EUNSUPTRANSPORT when there is no way.
[[nodiscard]] xq_status xqsip_tpmgr_acquire_transport(xqsip_tpmgr *manager, xqsip_transport_type type,
                                                      const xq_sockaddr &remote, const xqsip_tpselector &selector,
                                                      xqsip_transport **out);

/// For transports: delivers the whole messages in the rx data's packet. Returns how many bytes that consumed, or -1 for
/// an empty packet. A stream whose message can never fit is shut down.
xq_ssize xqsip_tpmgr_receive_packet(xqsip_tpmgr *manager, xqsip_rx_data *rdata);

/// Sends a copy of the bytes as they are, past the transmit hooks. They travel in `tdata`, whose reference is consumed,
/// or with null in a new one. The callback, which may be null, runs only after XQ_EPENDING.
[[nodiscard]] xq_status xqsip_tpmgr_send_raw(xqsip_tpmgr *manager, xqsip_transport_type type,
                                             const xqsip_tpselector &selector, xqsip_tx_data *tdata, xq_str data,
                                             const xq_sockaddr &remote, void *token, xqsip_tp_send_callback callback);

/// The callback hears of every transport's changes, under neither the manager's lock nor the transport's. The first one
/// tells the state listeners, so one that replaces it calls it in turn.
void xqsip_tpmgr_set_state_cb(xqsip_tpmgr *manager, xqsip_tp_state_callback callback);
xqsip_tp_state_callback xqsip_tpmgr_get_state_cb(const xqsip_tpmgr *manager);

struct xqsip_local_addr_query {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    xqsip_tpselector selector;
    xq_str dst_host;
    /// Asks for the address of the interface towards `dst_host` in place of the published one.
    bool local_if = false;
};

struct xqsip_local_addr {
    /// The host is in the caller's pool.
    xqsip_host_port address;
    /// Null for a listener's address. It has no reference: it serves as a `via_tp`.
    const xqsip_transport *transport = nullptr;
};

/// The address to advertise in Via and Contact; XQSIP_EUNSUPTRANSPORT when nothing serves the type.
[[nodiscard]] xq_status xqsip_tpmgr_find_local_addr(xqsip_tpmgr *manager, xq_pool *pool,
                                                    const xqsip_local_addr_query &query, xqsip_local_addr *out);
