// A SIP transport (one UDP socket or one TCP connection), the listener that makes connections, and the selector that
// pins messages to either.
//
// A transport is in use while it has references. Without any it idles, and a timer destroys it: after 33 s when we
// connected, after 600 s otherwise, at once when it is shut down. A reference always keeps the record readable, even
// one that was taken too late to keep the transport open; sending then fails.
//
// A transport's lock is taken under every lock of the layers above, so it is never held while they are called.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/ioqueue.hpp>
#include <xq/mutex.hpp>
#include <xq/pool.hpp>
#include <xq/timer.hpp>
#include <xqsip/message/headers.hpp>
#include <xqsip/transport/transport_type.hpp>

#include <atomic>

struct xqsip_tpmgr;
struct xqsip_transport;
struct xqsip_tx_data;

enum xqsip_transport_dir {
    XQSIP_TP_DIR_NONE,
    /// We connected.
    XQSIP_TP_DIR_OUTGOING,
    XQSIP_TP_DIR_INCOMING,
};

enum xqsip_transport_state {
    XQSIP_TP_STATE_CONNECTED,
    XQSIP_TP_STATE_DISCONNECTED,
    XQSIP_TP_STATE_SHUTDOWN,
    XQSIP_TP_STATE_DESTROY,
};

struct xqsip_transport_state_info {
    xq_status status = XQ_SUCCESS;
    /// A state listener's own.
    void *user_data = nullptr;
};

/// Runs on whichever thread saw the change. For a send that fails that is the sender, with the locks that it holds.
using xqsip_tp_state_callback = void (*)(xqsip_transport *transport, xqsip_transport_state state,
                                         const xqsip_transport_state_info &info);

/// The end of a send that was pending: the number of bytes, or a negated status. It runs once, on a polling thread that
/// holds no dialog or transaction.
using xqsip_tp_send_callback = void (*)(void *token, xqsip_tx_data *tdata, xq_ssize sent);

struct xqsip_tp_state_listener : xq_list_node {
    xqsip_tp_state_callback callback = nullptr;
    void *user_data = nullptr;
};

struct xqsip_transport_op {
    /// Sends the tx data's printed text. After XQ_EPENDING, and only then, it completes the send later.
    xq_status (*send_msg)(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &remote) = nullptr;
    void (*do_shutdown)(xqsip_transport *transport) = nullptr;
    /// The connection has ended; null for a transport that has none.
    void (*on_disconnect)(xqsip_transport *transport) = nullptr;
    /// Takes no more messages from the connection: what arrives is dropped, and the connection ends once what is being
    /// sent is out and the peer has closed its side, or when it has had time enough. Null for a transport that has no
    /// connection.
    void (*end_after_sends)(xqsip_transport *transport, xq_status reason) = nullptr;
    /// Closes the socket and fails what is pending. The memory goes with the group lock.
    void (*destroy)(xqsip_transport *transport) = nullptr;
};

struct xqsip_transport_key {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    /// The wildcard address for a transport that serves every destination.
    xq_sockaddr rem_addr;
};

/// What describes a transport is fixed once it is registered, and may be read under no lock. The links are the
/// manager's.
struct xqsip_transport : xq_list_node {
    xq::object_name obj_name;
    xqsip_transport_key key;
    const char *type_name = "";
    /// Of xqsip_transport_flag.
    unsigned flag = 0;
    /// For the log.
    const char *info = "";
    xq_sockaddr local_addr;
    /// The published address, which goes into Via and Contact.
    xqsip_host_port local_name;
    xqsip_host_port remote_name;
    xqsip_transport_dir dir = XQSIP_TP_DIR_NONE;
    xqsip_tpmgr *tpmgr = nullptr;
    const xqsip_transport_op *op = nullptr;

    std::atomic<int> ref_cnt = 0;
    /// Why its connection ended.
    std::atomic<xq_status> close_reason = XQ_SUCCESS;
    std::atomic<bool> is_shutdown = false;
    std::atomic<bool> is_destroying = false;
    /// Keeps the memory: the socket, each timer and each reference hold it.
    xq_group_lock *grp_lock = nullptr;
    /// The manager's, from xqsip_transport_register() until the transport has been withdrawn from its list and
    /// destroyed. Pools run no destructors.
    xq::group_ref_slot managers_reference;
    /// Under the manager's lock.
    xq_timer_entry idle_timer;

    /// Guards the pool, the listeners and whatever a kind of transport adds.
    xq_mutex lock;
    xq_pool *pool = nullptr;
    xq_list<xqsip_tp_state_listener> listeners;
    xq_list<xqsip_tp_state_listener> spare_listeners;

    bool is_reliable() const { return flag & XQSIP_TRANSPORT_RELIABLE; }
    bool is_secure() const { return flag & XQSIP_TRANSPORT_SECURE; }
    bool takes_new_users() const { return close_reason == XQ_SUCCESS && !is_shutdown && !is_destroying; }
};

/// A listener. It lives until the manager is destroyed.
struct xqsip_tpfactory : xq_list_node {
    xq::object_name obj_name;
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    const char *type_name = "";
    unsigned flag = 0;
    xq_sockaddr local_addr;
    /// The published address.
    xqsip_host_port addr_name;
    xqsip_tpmgr *tpmgr = nullptr;

    /// The new transport comes with the caller's reference.
    xq_status (*create_transport)(xqsip_tpfactory *factory, const xq_sockaddr &remote, xqsip_transport **out) = nullptr;
    void (*destroy)(xqsip_tpfactory *factory) = nullptr;
};

/// Names a transport, a listener or neither. Whoever stores one does so with xqsip_tpselector_assign.
struct xqsip_tpselector {
    xqsip_transport *transport = nullptr;
    xqsip_tpfactory *listener = nullptr;

    bool operator==(const xqsip_tpselector &) const = default;
};

// The reference on a selected transport.
void xqsip_tpselector_add_ref(const xqsip_tpselector &selector);
void xqsip_tpselector_dec_ref(const xqsip_tpselector &selector);
/// Replaces a stored selector and moves the reference; `{}` releases it.
void xqsip_tpselector_assign(xqsip_tpselector *stored, const xqsip_tpselector &selector);

void xqsip_transport_add_ref(xqsip_transport *transport);
void xqsip_transport_dec_ref(xqsip_transport *transport);

/// Keeps new users away; the transport goes with the last of the present ones. Repeating it does nothing.
xq_status xqsip_transport_shutdown(xqsip_transport *transport);
/// XQSIP_EBUSY while it has references. It waits for a receive in progress, so the caller holds no dialog.
xq_status xqsip_transport_destroy(xqsip_transport *transport);

/// Runs the transmit hooks, which print the message, and sends it. The caller keeps its reference to the tx data. The
/// callback, which may be null, runs only after XQ_EPENDING; until then another send of it gives XQSIP_EPENDINGTX.
[[nodiscard]] xq_status xqsip_transport_send(xqsip_transport *transport, xqsip_tx_data *tdata,
                                             const xq_sockaddr &remote, void *token, xqsip_tp_send_callback callback);

/// Listeners are the one thing that runs under the transport's lock, so that none is called once it is removed. They
/// may do no more than take note and arm a timer.
xq_status xqsip_transport_add_state_listener(xqsip_transport *transport, xqsip_tp_state_callback callback,
                                             void *user_data, xqsip_tp_state_listener **key);
/// XQ_ENOTFOUND when the transport has no listener, XQ_EBUG when the user data is not the key's.
xq_status xqsip_transport_remove_state_listener(xqsip_transport *transport, xqsip_tp_state_listener *key,
                                                const void *user_data);

namespace xqsip {

/// Takes over one reference.
using transport_ref = xq::owned<xqsip_transport, xqsip_transport_dec_ref>;

/// A further reference; the transport may be null.
[[nodiscard]] inline transport_ref share(xqsip_transport *transport)
{
    if (transport)
        xqsip_transport_add_ref(transport);
    return transport_ref{transport};
}

} // namespace xqsip
