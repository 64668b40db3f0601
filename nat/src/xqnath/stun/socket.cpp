/*
 * Runs one UDP socket that carries both the owner's data and Binding requests to a STUN server.
 * Once create has opened it and begun reading, start finds the server and sends the first request.
 * Arriving datagrams are sorted by transaction id: answers to these requests go through the STUN
 * session to on_binding_result, the others to the owner. That function stores the mapped address,
 * reports the outcome and sets the timer for the next request, so result and timer form a loop.
 * The group lock guards this state, and once destroy has set `destroying`, no status is reported
 * and the timer is not set again.
 */
#include <xqnath/stun/socket.hpp>

#include <xq/host_address.hpp>
#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqnath/common/names.hpp>
#include <xqnath/common/packet_sender.hpp>
#include <xqnath/common/server_lookup.hpp>
#include <xqnath/common/socket_setup.hpp>
#include <xqnath/stun/session.hpp>

#include <algorithm>

namespace {

/// The transaction ids of one socket's requests start alike, and end in a counter. That tells their responses from
/// those of another STUN user on the same port, such as ICE.
using tsx_id_prefix = std::array<std::uint8_t, 10>;

} // namespace

// The session and the keep-alive timer are given this socket's group lock too, so one lock covers
// the socket, its requests and its timer.
struct xq_stun_sock : xqnath::group_member {
    xq_stun_sock_cb callbacks;
    void *user_data = nullptr;
    int family = XQ_AF_UNSPEC;
    xq_timer_heap *timer_heap = nullptr;

    xq_activesock *active = nullptr;
    xq_sockaddr bound_addr;
    // There are two senders because each refuses a packet while its own copy still waits. A
    // congested owner thus does not block the Binding requests, and on_sent can tell whose send
    // has ended.
    xqnath::packet_sender request_sender;
    xqnath::packet_sender data_sender;

    xqnath::srv_lookup lookup;
    xq_sockaddr server_addr;
    // Has no family until the first success, which is how on_binding_result tells a first Binding
    // from a keep-alive. A later failure leaves the old address in place.
    xq_sockaddr mapped_addr;

    xq_stun_session *session = nullptr;
    tsx_id_prefix id_prefix{};
    std::uint16_t request_count = 0;

    std::chrono::seconds keep_alive_interval{};
    xq_timer_entry keep_alive_timer;

    void on_group_gone() { XQ_LOG(5, name(), "STUN sock %p destroyed", static_cast<void *>(this)); }
};

namespace {

constexpr xqnath::pool_sizes socket_pool{256, 512};

enum timer_id { no_timer, keep_alive };

/// Returns whether the owner wants the keep-alive.
bool report(xq_stun_sock *sock, xq_stun_sock_op op, xq_status status)
{
    if (status != XQ_SUCCESS)
        XQ_PERROR(4, sock->name(), status, "Session failed because %s failed", xq_stun_sock_op_name(op));
    // The flag is tested first, so the owner is not called after destroy, and the false that
    // results also keeps the timer from being set again.
    return !sock->destroying && sock->callbacks.on_status(sock, op, status);
}

void restart_keep_alive(xq_stun_sock *sock)
{
    // The timer may still be running from an earlier result, for instance when start was called
    // twice, and one entry must not be scheduled a second time.
    xq_timer_heap_cancel_if_active(sock->timer_heap, &sock->keep_alive_timer, no_timer);
    // The owner may have destroyed the socket inside on_status and still returned true, so
    // `destroying` is looked at again here.
    if (sock->keep_alive_interval.count() > 0 && !sock->destroying)
        xq_timer_heap_schedule_with_group_lock(sock->timer_heap, &sock->keep_alive_timer, sock->keep_alive_interval,
                                               keep_alive, sock->group_lock);
}

xq_status send_binding_request(xq_stun_sock *sock)
{
    xq_stun_tsx_id id;
    // Ten prefix bytes and a two-byte count fill the id: the first request ends in 00 01, the
    // 256th in 01 00. After 65535 the count goes back to 0.
    xq::byte_writer{id}.bytes(sock->id_prefix).be16(++sock->request_count);

    xq_stun_tx_data *request = nullptr;
    XQ_TRY(xq_stun_session_create_req(sock->session, XQ_STUN_BINDING_METHOD, XQ_STUN_MAGIC, &id, &request));
    return xqnath::without_pending(
        xq_stun_session_send_msg(sock->session, nullptr, false, true, sock->server_addr, request));
}

// A failure is reported, but what the owner answers is not used: the keep-alive starts only from
// on_binding_result, so after a failure here nothing is sent until start is called again.
xq_status start_binding(xq_stun_sock *sock, const xq_sockaddr &server)
{
    sock->server_addr = server;
    const xq_status status = send_binding_request(sock);
    if (status != XQ_SUCCESS)
        report(sock, XQ_STUN_SOCK_BINDING_OP, status);
    return status;
}

/// `mapped` is null after a failure.
void on_binding_result(xq_stun_sock *sock, xq_status status, const xq_sockaddr *mapped)
{
    // Taken before the address is overwritten below. A first success is reported as BINDING_OP, a
    // later one with the same address as KEEP_ALIVE_OP, and one with another address as
    // MAPPED_ADDR_CHANGE. A failure gets one of the first two, depending on whether an address was
    // known.
    const bool was_mapped = sock->mapped_addr.family() != XQ_AF_UNSPEC;
    xq_stun_sock_op op = was_mapped ? XQ_STUN_SOCK_KEEP_ALIVE_OP : XQ_STUN_SOCK_BINDING_OP;

    if (mapped && *mapped != sock->mapped_addr) {
        XQ_LOG(4, sock->name(), "STUN mapped address found/changed: %s", xq::address_text{*mapped}.c_str());
        sock->mapped_addr = *mapped;
        if (was_mapped)
            op = XQ_STUN_SOCK_MAPPED_ADDR_CHANGE;
    }
    if (report(sock, op, status))
        restart_keep_alive(sock);
}

void on_keep_alive_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *sock = static_cast<xq_stun_sock *>(timer->user_data);
    xq::lock_guard guard{sock->group_lock};
    // The timer may have been cancelled while this thread waited for the lock, and then nothing
    // must be sent.
    if (!xq_timer_entry_claim(timer))
        return;

    // A route that is missing for a moment must not end the keep-alive for good.
    if (const xq_status status = send_binding_request(sock); status != XQ_SUCCESS)
        on_binding_result(sock, status, nullptr);
}

// The result of start_binding can be dropped here because it has already reported its own failure.
// Only the first address is used; the others are not tried if it does not answer.
void on_server_found(xqnath::group_member *owner, xq_status status, const xqnath::server_addresses &addresses)
{
    auto *sock = static_cast<xq_stun_sock *>(owner);
    if (status == XQ_SUCCESS)
        start_binding(sock, addresses.front());
    else
        report(sock, XQ_STUN_SOCK_DNS_OP, status);
}

xq_stun_sock *owner_of(const xq_stun_session *session)
{
    return static_cast<xq_stun_sock *>(xq_stun_session_get_user_data(session));
}

xq_status on_session_send(xq_stun_session *session, void *, xq::bytes packet, const xq_sockaddr &destination)
{
    xq_stun_sock *sock = owner_of(session);
    return sock->request_sender.sendto(sock->active, packet, 0, destination);
}

void on_request_complete(xq_stun_session *session, xq_status status, void *, xq_stun_tx_data *,
                         const xq_stun_msg *response, const xq_sockaddr *)
{
    // The response is looked into only on success, as it can be null otherwise. A success that
    // carries no mapped address is turned into a failure, so on_binding_result gets an address
    // exactly when the status is XQ_SUCCESS.
    const xq_sockaddr *mapped = status == XQ_SUCCESS ? xqnath::find_mapped_address(*response) : nullptr;
    if (status == XQ_SUCCESS && !mapped)
        status = XQNATH_ESTUNNOMAPPEDADDR;
    on_binding_result(owner_of(session), status, mapped);
}

// Compares only the prefix, not the count, so a late answer to an earlier request is also kept
// from the owner. A Binding response with another prefix belongs to someone else on this port and
// is passed on as data.
bool is_own_response(const xq_stun_sock *sock, xq::bytes packet)
{
    if (xq_stun_msg_check(packet, XQ_STUN_IS_DATAGRAM) != XQ_SUCCESS)
        return false;

    xq::byte_reader in{packet};
    xq_stun_msg header;
    xqnath::read_header(in, &header);
    return header.is_response() && header.method() == XQ_STUN_BINDING_METHOD &&
           std::equal(sock->id_prefix.begin(), sock->id_prefix.end(), header.tsx_id.begin());
}

xq_stun_sock *owner_of(const xq_activesock *active)
{
    return static_cast<xq_stun_sock *>(xq_activesock_get_user_data(active));
}

bool on_datagram(xq_activesock *active, xq::mutable_bytes packet, const xq_sockaddr &source, xq_status status)
{
    xq_stun_sock *sock = owner_of(active);
    if (status != XQ_SUCCESS)
        XQ_PERROR(2, sock->name(), status, "recvfrom() error");
    else if (is_own_response(sock, packet))
        xq_stun_session_on_rx_pkt(sock->session, packet, XQ_STUN_IS_DATAGRAM, nullptr, nullptr, source);
    else if (sock->callbacks.on_rx_data)
        sock->callbacks.on_rx_data(sock, packet, source);
    // Read after the callbacks, since either of them may have destroyed the socket; false then
    // ends the reading. A receive error alone does not end it.
    return !sock->destroying;
}

bool on_sent(xq_activesock *active, xq_ioqueue_op_key *key, xq_ssize bytes_sent)
{
    xq_stun_sock *sock = owner_of(active);
    // The end of a Binding request is the socket's own affair, so the owner does not hear of it.
    if (sock->request_sender.owns(key)) {
        sock->request_sender.release();
        return true;
    }
    if (sock->data_sender.owns(key)) {
        sock->data_sender.release();
        // The owner gave no key for a copied packet, so it is told of the end with a null one and
        // not with the sender's internal key.
        key = nullptr;
    }
    return !sock->callbacks.on_data_sent || sock->callbacks.on_data_sent(sock, key, bytes_sent);
}

xq_status open(xq_stun_sock *sock, const xq_stun_config &stun_cfg, const xq_stun_sock_cfg &cfg)
{
    constexpr xq_stun_session_cb session_callbacks{
        .on_send_msg = on_session_send,
        .on_request_complete = on_request_complete,
    };
    // The session comes before the socket because a datagram may be handed to it as soon as
    // reading starts. Its user data is what owner_of needs in the session callbacks.
    XQ_TRY(xq_stun_session_create(stun_cfg, sock->name(), session_callbacks, false, sock->group_lock, &sock->session));
    xq_stun_session_set_user_data(sock->session, sock);

    xq::owned_sock handle;
    XQ_TRY(xqnath::open_bound_socket(sock->name(), sock->family, XQ_SOCK_DGRAM, cfg, &handle));
    XQ_TRY(xq_sock_getsockname(handle.get(), &sock->bound_addr));
    XQ_TRY(xqnath::activate_socket(sock, std::move(handle), XQ_SOCK_DGRAM, cfg.async_count, stun_cfg.ioqueue,
                                   {.on_data_recvfrom = on_datagram, .on_data_sent = on_sent}, &sock->active));
    return xq_activesock_start_recvfrom(sock->active, sock->pool, cfg.max_pkt_size, 0);
}

xq_status list_host_addresses(int family, std::uint16_t port, xq_stun_sock_info *info)
{
    xq_sockaddr default_address;
    XQ_TRY(xq_get_host_ip(family, &default_address));
    std::array<xq_sockaddr, decltype(info->aliases)::capacity()> interfaces;
    std::size_t count = interfaces.size();
    // `count` goes in as the room in the array and comes back as the number found. Both queries
    // precede the first push_back, so a failure of either leaves the aliases empty.
    XQ_TRY(xq_enum_ip_interface(family, interfaces, &count));

    info->aliases.push_back(default_address);
    for (const xq_sockaddr &address : std::span{interfaces}.first(count))
        if (!xq::same_host(address, default_address))
            info->aliases.push_back(address);
    for (xq_sockaddr &alias : info->aliases)
        xq_sockaddr_set_port(&alias, port);
    return XQ_SUCCESS;
}

} // namespace

void xq_stun_sock_cfg_default(xq_stun_sock_cfg *cfg)
{
    *cfg = {};
}

const char *xq_stun_sock_op_name(xq_stun_sock_op op)
{
    // Indexed by the operation, whose values start at 1, so the first entry stands for no
    // operation.
    static constexpr const char *names[] = {"?", "DNS resolution", "STUN Binding request", "Keep-alive",
                                            "Mapped addr. changed"};
    return xqnath::name_of(op, names);
}

xq_status xq_stun_sock_create(const xq_stun_config &stun_cfg, const char *name, int family,
                              const xq_stun_sock_cb &callbacks, const xq_stun_sock_cfg *cfg, void *user_data,
                              xq_stun_sock **out)
{
    const xq_stun_sock_cfg defaults{};
    if (!cfg)
        cfg = &defaults;
    if (!stun_cfg.is_complete() || !callbacks.on_status || !out || cfg->max_pkt_size <= 1 || cfg->async_count == 0)
        return XQ_EINVAL;
    if (family != XQ_AF_INET && family != XQ_AF_INET6)
        return XQ_EAFNOTSUP;

    xq_stun_sock *sock = nullptr;
    XQ_TRY(xqnath::create_member(stun_cfg.pool_factory, name ? name : "stuntp%p", socket_pool, cfg->group_lock, &sock));
    // Held to the end, so that callbacks from the newly opened socket wait until `*out` is set.
    xq::lock_guard guard{sock->group_lock};
    // Destroys the socket on any early return. Being declared after the guard, it goes first,
    // while the lock is held; xq_stun_sock_destroy then takes the lock again on the same thread,
    // so the lock has to be recursive.
    xq::owned<xq_stun_sock, xq_stun_sock_destroy> half_built{sock};

    sock->callbacks = callbacks;
    sock->user_data = user_data;
    sock->family = family;
    sock->timer_heap = stun_cfg.timer_heap;
    // Only zero is replaced by the default of 15 seconds. A negative interval is kept, and
    // restart_keep_alive takes it as none.
    sock->keep_alive_interval = (cfg->keep_alive_interval.count() == 0 ? &defaults : cfg)->keep_alive_interval;
    sock->request_sender.init(sock->pool, XQ_STUN_MAX_PKT_LEN);
    sock->data_sender.init(sock->pool, cfg->max_pkt_size);
    xq_random_bytes(sock->id_prefix);
    xq_timer_entry_init(&sock->keep_alive_timer, no_timer, sock, on_keep_alive_timer);
    XQ_TRY(open(sock, stun_cfg, *cfg));

    *out = half_built.release();
    return XQ_SUCCESS;
}

xq_status xq_stun_sock_start(xq_stun_sock *sock, xq_str server, std::uint16_t default_port, xq_dns_resolver *resolver)
{
    if (!sock || server.empty() || default_port == 0)
        return XQ_EINVAL;
    xq::lock_guard guard{sock->group_lock};
    if (sock->destroying)
        return XQ_EINVALIDOP;

    // A numeric address has nothing to resolve, so it goes through look_up_host even when there is
    // a resolver.
    if (resolver && !xqnath::is_numeric_address(sock->family, server))
        return sock->lookup.start(sock, on_server_found, resolver, "_stun._udp.", server, default_port);

    xqnath::server_addresses addresses;
    XQ_TRY(xqnath::look_up_host(sock->family, server, default_port, &addresses));
    return start_binding(sock, addresses.front());
}

xq_status xq_stun_sock_destroy(xq_stun_sock *sock)
{
    if (!sock)
        return XQ_EINVAL;
    XQ_LOG(5, sock->name(), "STUN sock %p request, ref_cnt=%d", static_cast<void *>(sock),
           xq_group_lock_get_ref(sock->group_lock));

    xq::lock_guard guard{sock->group_lock};
    // Set before anything is torn down, so that a request ended by the session's destruction is
    // not reported. A second call finds it set and leaves at once.
    if (std::exchange(sock->destroying, true))
        return XQ_EINVALIDOP;

    sock->lookup.cancel();
    xq_timer_heap_cancel_if_active(sock->timer_heap, &sock->keep_alive_timer, no_timer);
    // Either may be null when xq_stun_sock_create gave up halfway and destroys what it had built.
    if (sock->active)
        xq_activesock_close(sock->active);
    if (sock->session)
        xq_stun_session_destroy(sock->session);
    // Comes last, after the lookup, timer, socket and session that could call back into this
    // object have been stopped.
    sock->membership.drop();
    return XQ_SUCCESS;
}

xq_status xq_stun_sock_sendto(xq_stun_sock *sock, xq_ioqueue_op_key *send_key, xq::bytes packet, unsigned flags,
                              const xq_sockaddr &destination)
{
    if (!sock)
        return XQ_EINVAL;
    xq::lock_guard guard{sock->group_lock};
    if (send_key)
        return xq_activesock_sendto(sock->active, send_key, packet, flags, destination);
    return sock->data_sender.sendto(sock->active, packet, flags, destination);
}

xq_status xq_stun_sock_get_info(xq_stun_sock *sock, xq_stun_sock_info *info)
{
    if (!sock || !info)
        return XQ_EINVAL;
    xq::lock_guard guard{sock->group_lock};

    *info = {.bound_addr = sock->bound_addr, .server_addr = sock->server_addr, .mapped_addr = sock->mapped_addr};
    // A socket bound to the wildcard has no address of its own to offer, so the host's addresses
    // are listed with its port. Otherwise the bound address is the only alias. The assignment
    // above has emptied the list, so a reused `info` does not collect old entries.
    if (!xq_sockaddr_has_addr(sock->bound_addr))
        return list_host_addresses(sock->family, xq_sockaddr_get_port(sock->bound_addr), info);
    info->aliases.push_back(sock->bound_addr);
    return XQ_SUCCESS;
}

void *xq_stun_sock_get_user_data(const xq_stun_sock *sock)
{
    return sock->user_data;
}
