/*
 * Carries SIP messages over one datagram socket that is registered with an I/O queue. Attaching
 * builds the transport in a pool, gives each read slot a pool of its own, registers the socket,
 * and last of all queues one read per slot. From then on, a completed read hands its datagram to
 * the transport manager and starts the next read on the same slot. A send gets an entry in a list
 * of pending sends, which stays there while the queue still works on it. Destroying takes the
 * socket away under the lock; the memory goes later, in release_memory.
 */
#include <xqsip/transport/udp_transport.hpp>

#include <xqsip/transport/pending_sends.hpp>

#include <algorithm>

namespace {

/// Anything this short is a keep-alive or noise.
constexpr std::size_t longest_ignored_datagram = 32;
/// After this many datagrams in a row, the other sockets and the timers get their turn.
constexpr unsigned max_reads_per_round = 50;

// A UDP socket can report an earlier datagram that met a closed port as a reset or refused read.
// Such results say nothing about the socket itself, so handle_read drops them without a log line.
constexpr xq_status silent_read_errors[] = {XQ_OS_ECONNRESET, XQ_OS_ECONNREFUSED, XQ_OS_EWOULDBLOCK, XQ_OS_EINPROGRESS,
                                            XQ_OS_EINTR};

/// One outstanding read. Slots may complete on different threads, and each touches only its own rx data.
struct read_slot : xq_ioqueue_op_key {
    xqsip_rx_data rdata;
};

struct udp_transport : xqsip_transport {
    /// Under the lock; null once it is closed.
    xq_ioqueue_key *socket = nullptr;
    // Each entry doubles as the operation key of its write, so it has to stay in place until
    // on_write_complete gets it back.
    xqsip::pending_sends sends{this};
    // Allocated once from the transport's pool. The I/O queue holds the address of each slot while
    // a read is outstanding, so the slots must not move.
    std::span<read_slot> slots;
};

udp_transport *owner_of(const xq_ioqueue_key *key)
{
    return static_cast<udp_transport *>(xq_ioqueue_get_user_data(key));
}

void log_read_error(const udp_transport *udp, const char *title, xq_status status)
{
    XQ_LOG(1, udp->obj_name, "%s: [err %d] %s", title, status, xq::status_text{status}.c_str());
}

xq_status start_read(xq_ioqueue_key *key, read_slot *slot, unsigned flags, std::size_t *received)
{
    xqsip_rx_pkt_info &packet = slot->rdata.pkt_info;
    const auto buffer = xq::as_mutable_bytes(packet.packet).first(XQSIP_MAX_PKT_LEN);
    // A datagram too large for the buffer still tells its size, so that its sender can be told.
    return xq_ioqueue_recvfrom(key, slot, buffer, received, flags | XQ_MSG_TRUNC, &packet.src_addr);
}

// Takes a byte count, or a status with its sign reversed.
void handle_read(udp_transport *udp, xqsip_rx_data *rdata, xq_ssize result)
{
    if (result < 0) {
        const auto status = static_cast<xq_status>(-result);
        if (std::ranges::count(silent_read_errors, status) == 0)
            log_read_error(udp, "Warning: xq_ioqueue_recvfrom", status);
        return;
    }

    const auto size = static_cast<std::size_t>(result);
    // A datagram of exactly 32 bytes is still dropped; 33 is the shortest that goes on.
    if (size <= longest_ignored_datagram)
        return;
    xqsip::note_source(rdata, rdata->pkt_info.src_addr);
    // With XQ_MSG_TRUNC, the reported size can exceed what was stored. The length is cut to the
    // buffer, so that no one reads past the received bytes, and the true size travels separately.
    if (size > XQSIP_MAX_PKT_LEN) {
        rdata->pkt_info.len = XQSIP_MAX_PKT_LEN;
        xqsip::receive_oversized_datagram(udp->tpmgr, rdata, size);
    } else {
        rdata->pkt_info.len = size;
        xqsip_tpmgr_receive_packet(udp->tpmgr, rdata);
    }
    // Whatever was allocated from the slot's pool for this datagram ends here, so nothing may keep
    // pointers into it once the manager has returned.
    xq_pool_reset(rdata->tp_info.pool);
}

// Handles the finished read and then keeps reading in a loop, so that datagrams already waiting
// need no further callback. After the 50th result, or after an error, the next read is forced to
// be asynchronous and the function returns.
void on_read_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize result)
{
    udp_transport *udp = owner_of(key);
    auto *slot = static_cast<read_slot *>(op_key);

    for (unsigned reads = 1; !udp->is_destroying; ++reads) {
        handle_read(udp, &slot->rdata, result);

        // A queued read does not touch the socket, so it follows an error without failing the same way.
        const bool queue = result < 0 || reads >= max_reads_per_round;
        std::size_t received = 0;
        const xq_status status = start_read(key, slot, queue ? XQ_IOQUEUE_ALWAYS_ASYNC : 0, &received);
        // Pending means that this function will be called again for the slot; cancelled means that
        // the key is closing and the slot is finished.
        if (status == XQ_EPENDING || status == XQ_ECANCELLED)
            return;
        // A read that was meant to be queued but is neither pending nor cancelled leaves no
        // completion to wait for, so the slot ends here instead of looping on the error.
        if (queue) {
            log_read_error(udp, "FATAL: xq_ioqueue_recvfrom() error, UDP transport stopping! Error", status);
            return;
        }
        // Gives an immediate outcome the form of a completion: 500 received bytes become 500, and
        // a failure becomes its negated status, so handle_read need not tell the two apart.
        result = status == XQ_SUCCESS ? static_cast<xq_ssize>(received) : -status;
    }
}

void on_write_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize sent)
{
    owner_of(key)->sends.complete(static_cast<xqsip::pending_send *>(op_key), sent);
}

// XQ_EPENDING promises a later on_write_complete. Any other status is the outcome itself, so the
// entry is forgotten at once and cannot be completed a second time.
xq_status send_msg(xqsip_transport *transport, xqsip_tx_data *tdata, const xq_sockaddr &remote)
{
    auto *udp = static_cast<udp_transport *>(transport);
    // Held across the send, so that destroy cannot take the socket between the check and its use.
    xq::lock_guard guard{&udp->lock};
    if (!udp->socket)
        return XQSIP_ETPNOTAVAIL;

    xqsip::pending_send *send = udp->sends.add(tdata);
    const xq_status status = xq_ioqueue_sendto(udp->socket, send, send->text, 0, remote);
    if (status != XQ_EPENDING)
        udp->sends.forget(send);
    return status;
}

// Gives back the reference that attaching took. It serves as the shutdown operation, and destroy
// calls it when no shutdown came before, so that the reference is dropped once on either path.
void drop_own_reference(xqsip_transport *transport)
{
    xqsip_transport_dec_ref(transport);
}

void destroy(xqsip_transport *transport)
{
    auto *udp = static_cast<udp_transport *>(transport);
    xq::lock_guard guard{&udp->lock};
    // From here on send_msg finds null and refuses, so no send can start on a key that is being
    // unregistered.
    xq_ioqueue_key *socket = std::exchange(udp->socket, nullptr);
    guard.unlock();

    xq_ioqueue_unregister(socket);
    // No new send can join the list any more, so the ones failed here are the last.
    udp->sends.fail_all(XQSIP_ETPNOTAVAIL);
    if (!udp->is_shutdown)
        drop_own_reference(udp);
}

void release_memory(void *member)
{
    auto *udp = static_cast<udp_transport *>(static_cast<xqsip_transport *>(member));
    for (const read_slot &slot : udp->slots)
        xq_pool_release(slot.rdata.tp_info.pool);
    XQ_LOG(4, udp->obj_name, "SIP UDP transport destroyed");
    xq_mutex_destroy(&udp->lock);
    // The transport itself and its slots lie in this pool, so nothing may touch them after this
    // line.
    xq_pool_release(udp->pool);
}

constexpr xqsip_transport_op udp_operations{
    .send_msg = send_msg,
    .do_shutdown = drop_own_reference,
    .destroy = destroy,
};

constexpr xq_ioqueue_callback socket_callbacks{
    .on_read_complete = on_read_complete,
    .on_write_complete = on_write_complete,
};

// Runs before the first log line that needs obj_name. The local address is read back from the
// socket, so a port that the system chose shows up as its real number.
xq_status describe(udp_transport *udp, xq_sock sock, const xqsip_host_port &published)
{
    XQ_TRY(xq_sock_getsockname(sock, &udp->local_addr));
    udp->obj_name = udp->pool->name;
    udp->local_name = {xq_str_dup_nul(udp->pool, published.host), published.port};
    udp->remote_name = {udp->key.type == XQSIP_TRANSPORT_UDP ? "0.0.0.0" : "::0", 0};

    xq::text_buffer<80> info;
    info.printf("udp %s [published as %s:%d]", xq::address_text{udp->local_addr}.c_str(), udp->local_name.host.data(),
                published.port);
    udp->info = xq_str_dup_nul(udp->pool, info.str()).data();
    return XQ_SUCCESS;
}

// Slots complete on different threads and handle_read resets the pool after each datagram, so a
// shared pool would lose the data of a neighbour still at work.
xq_status create_slots(udp_transport *udp, unsigned count)
{
    udp->slots = xq::pool_array<read_slot>(udp->pool, count);
    for (read_slot &slot : udp->slots) {
        slot.rdata.tp_info = {xq_pool_create(udp->pool->factory, "rtd%p", 4000, 4000), udp};
        if (!slot.rdata.tp_info.pool)
            return XQ_ENOMEM;
    }
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsip_udp_transport_attach(xqsip_tpmgr *manager, xqsip_transport_type type, xq_sock sock,
                                     const xqsip_host_port &published, unsigned read_count, xqsip_transport **out)
{
    const bool ipv6 = type == XQSIP_TRANSPORT_UDP6;
    if (!manager || (type != XQSIP_TRANSPORT_UDP && !ipv6) || sock == XQ_INVALID_SOCKET || read_count == 0)
        return XQ_EINVAL;

    xq::owned_pool pool{xq_pool_create(manager->factory, ipv6 ? "udpv6%p" : "udp%p", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;
    auto *udp = xq::pool_new<udp_transport>(pool.get());
    udp->op = &udp_operations;

    // Keeps the half-built transport alive until this function ends, whichever return it takes.
    xq::group_ref creation;
    const xqsip_transport_key key{type, xq::any_sockaddr(xqsip_transport_type_get_af(type))};
    XQ_TRY(xqsip::init_transport(udp, manager, pool, key, release_memory, &creation));
    XQ_TRY(describe(udp, sock, published));
    XQ_TRY(create_slots(udp, read_count));
    XQ_TRY(xq_ioqueue_register_sock_grp_lock(manager->cfg.ioqueue, sock, udp->grp_lock, udp, socket_callbacks,
                                             &udp->socket));

    // The transport's own reference, taken before the manager or a read can reach the transport
    // and given back by drop_own_reference.
    xqsip_transport_add_ref(udp);
    xqsip_transport_register(manager, udp);
    // Queueing a read fails only on a key that is being closed.
    for (read_slot &slot : udp->slots)
        start_read(udp->socket, &slot, XQ_IOQUEUE_ALWAYS_ASYNC, nullptr);

    XQ_LOG(4, udp->obj_name, "SIP %s started, published address is %s%.*s%s:%d", xqsip_transport_get_type_desc(type),
           ipv6 ? "[" : "", XQ_STR_ARG(published.host), ipv6 ? "]" : "", published.port);
    if (out)
        *out = udp;
    return XQ_SUCCESS;
}
