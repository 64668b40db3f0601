#include <xqmedia/transport/udp_transport.hpp>

#include <xq/host_address.hpp>
#include <xq/ioqueue.hpp>
#include <xq/lock_guard.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/transport/datagram_kind_internal.hpp>
#include <xqmedia/transport/loss_simulator_internal.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqmedia/transport/remote_peer_internal.hpp>

using xqmedia::remote_peer;

namespace {

constexpr std::size_t rtcp_buffer_size = 600;
constexpr std::size_t send_slot_count = 4;

/// A flood must not keep the poller, and with it the transport's lock, for ever.
constexpr unsigned max_reads_per_event = 32;

struct udp_transport;

/// The I/O queue does not copy what it has to queue, so each packet is sent from one of these.
struct send_slot {
    xq_ioqueue_op_key write_op;
    std::array<std::uint8_t, XQMEDIA_MAX_MTU> packet;
};

/// The RTP or the RTCP socket.
struct udp_socket {
    udp_transport *transport = nullptr;
    void (*on_datagram)(udp_transport &transport, xq::bytes packet, xq_status status) = nullptr;
    xq_ioqueue_key *key = nullptr;

    xq_ioqueue_op_key read_op;
    xq::mutable_bytes buffer;
    xq_sockaddr source;

    std::array<send_slot, send_slot_count> slots;
    std::size_t next_slot = 0;
};

struct udp_transport : xqmedia_transport {
    xq_pool *pool = nullptr;
    xqmedia_sock_info sock_info;
    bool learns_addresses = true;
    unsigned media_options = 0;
    xqmedia::loss_simulator loss;
    udp_socket rtp;
    udp_socket rtcp;

    /// Shared by both keys, and so held around every callback. It guards `receiver` and keeps the pool alive.
    xq_group_lock *group_lock = nullptr;
    /// The owner's reference, which udp_destroy() drops. Pools run no destructors.
    xq::group_ref_slot owners_reference;
    xqmedia_transport_receiver receiver;

    /// Guards what follows and the send slots, for senders, which do not take the group lock. It is never held around a
    /// callback, so a sender does not wait for one.
    xq_mutex mutex;
    bool attached = false;
    remote_peer peer;
    /// Those of the negotiated session, which a new source's RTP must have.
    xqmedia::payload_types payload_types = xqmedia::any_payload_type();
};

udp_transport &udp_of(xqmedia_transport *transport)
{
    return *static_cast<udp_transport *>(transport);
}

/// False for a packet that is to be held back, or that the receiver's prover has handed on already. Called under the
/// group lock, which every callback of both keys holds and which media_start, attach and detach take too: so only a
/// sender changes anything of the peer meanwhile, under the mutex. The rule is judged and applied under the mutex; the
/// prover runs under the group lock alone.
bool admits(udp_transport &udp, bool rtcp, xq::bytes packet, bool lost)
{
    remote_peer &peer = udp.peer;
    const xq_sockaddr source = rtcp ? udp.rtcp.source : udp.rtp.source;
    {
        const xq::lock_guard guard{&udp.mutex};
        (rtcp ? peer.rtcp_source : peer.rtp_source) = source;
        if (!udp.attached || !udp.learns_addresses)
            return true;
    }

    const auto prover = rtcp ? udp.receiver.prove_rtcp : udp.receiver.prove_rtp;
    const auto admission = peer.admit(rtcp, source, packet, udp.payload_types, lost, prover, udp.receiver.user_data,
                                      udp.name, [&] { return xq::lock_guard{&udp.mutex}; });
    if (!rtcp && admission.verdict == remote_peer::source_verdict::switched) {
        const xq::lock_guard guard{&udp.mutex};
        if (!peer.rtcp_source_known())
            peer.rtcp_source = peer.rtcp;
    }
    // What the source that held the address learnt of our stream is of no more use to it.
    if (admission.took_back && udp.receiver.on_peer_took_back)
        udp.receiver.on_peer_took_back(udp.receiver.user_data);
    return admission.hand_on;
}

void on_rtp_datagram(udp_transport &udp, xq::bytes packet, xq_status status)
{
    if (xqmedia::drops_stun(packet, udp.rtp.source, udp.name))
        return;
    const bool dropped = udp.loss.drops_received(udp.name);
    const bool admitted = packet.empty() || admits(udp, false, packet, dropped);
    if (!dropped && admitted && udp.receiver.on_rx_rtp)
        udp.receiver.on_rx_rtp(udp.receiver.user_data, packet, status);
}

void on_rtcp_datagram(udp_transport &udp, xq::bytes packet, xq_status status)
{
    if (xqmedia::drops_stun(packet, udp.rtcp.source, udp.name))
        return;
    // A stranger's report must not reach the statistics, any more than its media reaches the ear.
    const bool admitted = packet.empty() || admits(udp, true, packet, false);
    if (admitted && udp.receiver.on_rx_rtcp)
        udp.receiver.on_rx_rtcp(udp.receiver.user_data, packet, status);
}

xq_status start_read(udp_socket &socket, std::size_t *size, unsigned flags)
{
    return xq_ioqueue_recvfrom(socket.key, &socket.read_op, socket.buffer, size, flags, &socket.source);
}

void on_read_complete(xq_ioqueue_key *key, xq_ioqueue_op_key *, xq_ssize result)
{
    auto &socket = *static_cast<udp_socket *>(xq_ioqueue_get_user_data(key));
    xq_status status = result < 0 ? static_cast<xq_status>(-result) : XQ_SUCCESS;
    std::size_t size = result < 0 ? 0 : static_cast<std::size_t>(result);

    for (unsigned reads = 1; status != XQ_EPENDING && status != XQ_ECANCELLED; ++reads) {
        const bool failed = status != XQ_SUCCESS;
        socket.on_datagram(*socket.transport, socket.buffer.first(failed ? 0 : size), status);
        // An error may be a lasting one, which must not be met again at once.
        status = start_read(socket, &size, failed || reads >= max_reads_per_event ? XQ_IOQUEUE_ALWAYS_ASYNC : 0);
    }
}

/// With the transport's mutex held.
xq_status send_from_slot(udp_socket &socket, xq::bytes packet, const xq_sockaddr &destination)
{
    send_slot &slot = socket.slots[socket.next_slot];
    if (xq_ioqueue_is_pending(socket.key, &slot.write_op))
        return XQ_EBUSY;
    socket.next_slot = (socket.next_slot + 1) % send_slot_count;

    const xq::bytes copy = xq::byte_writer{slot.packet}.bytes(packet).written();
    const xq_status status = xq_ioqueue_sendto(socket.key, &slot.write_op, copy, 0, destination);
    return status == XQ_EPENDING ? XQ_SUCCESS : status;
}

xq_status check_sendable(const udp_transport &udp, xq::bytes packet)
{
    if (!udp.attached)
        return XQ_EINVALIDOP;
    return packet.size() > XQMEDIA_MAX_MTU ? XQ_ETOOBIG : XQ_SUCCESS;
}

xq_status udp_get_info(xqmedia_transport *transport, xqmedia_transport_info *info)
{
    udp_transport &udp = udp_of(transport);
    const xq::lock_guard guard{&udp.mutex};
    info->sock_info = udp.sock_info;
    info->rtp_source = udp.peer.rtp_source;
    info->rtcp_source = udp.peer.rtcp_source;
    return XQ_SUCCESS;
}

xq_status udp_attach(xqmedia_transport *transport, const xq_sockaddr &remote_rtp, const xq_sockaddr &remote_rtcp,
                     const xqmedia_transport_receiver &receiver)
{
    udp_transport &udp = udp_of(transport);
    const auto signalled = xqmedia::signalled_peer::at(remote_rtp, remote_rtcp);
    const xq::lock_guard no_callbacks{udp.group_lock};
    const xq::lock_guard guard{&udp.mutex};
    if (udp.attached)
        return XQ_EINVALIDOP;

    udp.receiver = receiver;
    // A stream made again on the same signalled address (hold, resume, a new offer) keeps what was learnt, lest a
    // stranger's run take the new stream's first moments.
    udp.peer.attach(signalled);
    udp.attached = true;
    return XQ_SUCCESS;
}

void udp_detach(xqmedia_transport *transport)
{
    udp_transport &udp = udp_of(transport);
    const xq::lock_guard no_callbacks{udp.group_lock};
    const xq::lock_guard guard{&udp.mutex};
    udp.receiver = {};
    udp.attached = false;
    udp.peer.detached();
}

xq_status udp_send_rtp(xqmedia_transport *transport, xq::bytes packet)
{
    udp_transport &udp = udp_of(transport);
    const xq::lock_guard guard{&udp.mutex};
    XQ_TRY(check_sendable(udp, packet));
    udp.peer.note_sent();
    return udp.loss.drops_sent(udp.name) ? XQ_SUCCESS : send_from_slot(udp.rtp, packet, udp.peer.rtp);
}

xq_status udp_send_rtcp2(xqmedia_transport *transport, const xq_sockaddr *destination, xq::bytes packet)
{
    udp_transport &udp = udp_of(transport);
    const xq::lock_guard guard{&udp.mutex};
    XQ_TRY(check_sendable(udp, packet));
    const xq_sockaddr &to = destination ? *destination : udp.peer.rtcp;
    udp.peer.note_rtcp_sent(to);
    return send_from_slot(udp.rtcp, packet, to);
}

xq_status udp_send_rtcp(xqmedia_transport *transport, xq::bytes packet)
{
    return udp_send_rtcp2(transport, nullptr, packet);
}

xq_status udp_media_create(xqmedia_transport *transport, xq_pool *, unsigned options, const xqmedia_sdp_session *,
                           unsigned)
{
    udp_of(transport).media_options = options;
    return XQ_SUCCESS;
}

xq_status udp_encode_sdp(xqmedia_transport *transport, xq_pool *, xqmedia_sdp_session *local,
                         const xqmedia_sdp_session *remote, unsigned media_index)
{
    return xqmedia::require_plain_rtp(udp_of(transport).media_options, local, remote, media_index);
}

xq_status udp_media_start(xqmedia_transport *transport, xq_pool *, const xqmedia_sdp_session *local,
                          const xqmedia_sdp_session *remote, unsigned media_index)
{
    udp_transport &udp = udp_of(transport);
    const xqmedia::payload_types types = xqmedia::payload_types_of(*local, *remote, media_index);
    xqmedia::tell_description(xqmedia::description_news::media_start, remote, local, media_index, [&](auto &&tell) {
        const xq::lock_guard no_callbacks{udp.group_lock};
        const xq::lock_guard guard{&udp.mutex};
        udp.payload_types = types;
        if (udp.learns_addresses)
            tell(udp.peer);
    });
    return XQ_SUCCESS;
}

xq_status udp_peer_answered(xqmedia_transport *transport, const xqmedia_sdp_session *remote, unsigned media_index)
{
    udp_transport &udp = udp_of(transport);
    xqmedia::tell_description(xqmedia::description_news::answered, remote, nullptr, media_index, [&](auto &&tell) {
        const xq::lock_guard no_callbacks{udp.group_lock};
        const xq::lock_guard guard{&udp.mutex};
        if (udp.learns_addresses)
            tell(udp.peer);
    });
    return XQ_SUCCESS;
}

xq_status udp_peer_carrier(xqmedia_transport *transport, const xq_sockaddr *host)
{
    udp_transport &udp = udp_of(transport);
    const xq::lock_guard no_callbacks{udp.group_lock};
    const xq::lock_guard guard{&udp.mutex};
    udp.peer.carried_by(host ? std::optional{*host} : std::nullopt);
    return XQ_SUCCESS;
}

xq_status udp_simulate_lost(xqmedia_transport *transport, xqmedia_dir direction, unsigned percent)
{
    udp_of(transport).loss.set(direction, percent);
    return XQ_SUCCESS;
}

xq_status udp_destroy(xqmedia_transport *transport)
{
    udp_transport &udp = udp_of(transport);
    for (const udp_socket *socket : {&udp.rtp, &udp.rtcp})
        if (socket->key)
            xq_ioqueue_unregister(socket->key);
    udp.owners_reference.drop();
    return XQ_SUCCESS;
}

constexpr xqmedia_transport_op udp_operations{
    .get_info = udp_get_info,
    .attach = udp_attach,
    .detach = udp_detach,
    .send_rtp = udp_send_rtp,
    .send_rtcp = udp_send_rtcp,
    .send_rtcp2 = udp_send_rtcp2,
    .media_create = udp_media_create,
    .encode_sdp = udp_encode_sdp,
    .media_start = udp_media_start,
    .media_stop = [](auto...) { return XQ_SUCCESS; },
    .simulate_lost = udp_simulate_lost,
    .destroy = udp_destroy,
    .peer_answered = udp_peer_answered,
    .peer_carrier = udp_peer_carrier,
};

void release_memory(void *member)
{
    auto *udp = static_cast<udp_transport *>(member);
    xq_mutex_destroy(&udp->mutex);
    xq_pool_release(udp->pool);
}

xq_status complete_published_addresses(xqmedia_sock_info &info)
{
    if (!xq_sockaddr_has_addr(info.rtp_addr_name)) {
        xq_sockaddr host;
        XQ_TRY(xq_get_host_ip(info.rtp_addr_name.family(), &host));
        xq_sockaddr_copy_addr(&info.rtp_addr_name, host);
    }
    if (!xq_sockaddr_has_addr(info.rtcp_addr_name))
        xq_sockaddr_copy_addr(&info.rtcp_addr_name, info.rtp_addr_name);
    return XQ_SUCCESS;
}

xq_status start_receiving(udp_transport &udp, udp_socket &socket, xq_ioqueue *queue, xq::owned_sock &sock,
                          std::size_t buffer_size)
{
    socket.transport = &udp;
    socket.buffer = xq::pool_buffer<std::uint8_t>(udp.pool, buffer_size);
    XQ_TRY(xq_ioqueue_register_sock_grp_lock(queue, sock.get(), udp.group_lock, &socket,
                                             {.on_read_complete = on_read_complete}, &socket.key));
    sock.release();
    XQ_TRY(xq_ioqueue_set_concurrency(socket.key, false));

    const xq_status status = start_read(socket, nullptr, XQ_IOQUEUE_ALWAYS_ASYNC);
    return status == XQ_EPENDING ? XQ_SUCCESS : status;
}

} // namespace

xq_status xqmedia_transport_udp_attach(xqmedia_endpt *endpt, const char *name, const xqmedia_sock_info &sock_info,
                                       unsigned options, xqmedia_transport **out)
{
    if (!endpt || !out)
        return XQ_EINVAL;

    xq::owned_sock rtp_sock{sock_info.rtp_sock};
    xq::owned_sock rtcp_sock{sock_info.rtcp_sock};
    xq::owned_pool pool{xqmedia_endpt_create_pool(endpt, name ? name : "udp%p", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;

    auto *udp = xq::pool_new<udp_transport>(pool.get());
    udp->name = pool->name;
    udp->type = XQMEDIA_TRANSPORT_TYPE_UDP;
    udp->op = &udp_operations;
    udp->sock_info = sock_info;
    udp->learns_addresses = !(options & XQMEDIA_TRANSPORT_NO_ADDRESS_LEARNING);
    udp->rtp.on_datagram = on_rtp_datagram;
    udp->rtcp.on_datagram = on_rtcp_datagram;
    XQ_TRY(complete_published_addresses(udp->sock_info));

    XQ_TRY(xq_group_lock_create_with_handler(pool.get(), udp, release_memory, &udp->group_lock));
    udp->owners_reference.hold(udp->group_lock);
    udp->pool = pool.release();
    xqmedia::owned_transport transport{udp};

    xq_ioqueue *queue = xqmedia_endpt_get_ioqueue(endpt);
    XQ_TRY(start_receiving(*udp, udp->rtp, queue, rtp_sock, XQMEDIA_MAX_MRU));
    XQ_TRY(start_receiving(*udp, udp->rtcp, queue, rtcp_sock, rtcp_buffer_size));

    *out = transport.release();
    return XQ_SUCCESS;
}
