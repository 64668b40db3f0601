/*
 * Opens the SIP transports that the application asks for, decides which address each one
 * publishes, and keeps them in a table. xqsua_transport_create() waits for the STUN search before
 * it takes the library's lock, then fills a slot that enters the table only when the socket or
 * listener works. The lookups read that table under the same lock. State changes arrive through
 * on_state_changed(), which watch_transports() puts in front of the handler that was there before.
 */
#include <xqsua/core/transport.hpp>

#include <xq/host_address.hpp>
#include <xq/log.hpp>
#include <xqsip/transport/tcp_transport.hpp>
#include <xqsip/transport/udp_transport.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/stun_server.hpp>

#include <algorithm>

namespace xqsua {
namespace {

constexpr const char *sender = core_sender;

/// A transport is never removed, so its id is its place.
xq::fixed_vector<transport_slot, XQSUA_MAX_TRANSPORTS> transports;

// The handler that on_state_changed() has displaced, kept so that it still hears of each change.
xqsip_tp_state_callback stack_state_callback = nullptr;
// Called without a test for null, so it is set before on_state_changed() is installed.
void (*disconnection_callback)(xqsip_transport *transport) = nullptr;

xqsip_tpmgr *manager()
{
    return xqsip_endpt_get_tpmgr(xqsua_get_endpt());
}

bool is_udp(xqsip_transport_type type)
{
    return type == XQSIP_TRANSPORT_UDP || type == XQSIP_TRANSPORT_UDP6;
}

bool is_tcp(xqsip_transport_type type)
{
    return type == XQSIP_TRANSPORT_TCP || type == XQSIP_TRANSPORT_TCP6;
}

// A port of 0 stays 0 in the result, which leaves the choice to the system when the socket is
// bound.
xq_status resolve_bound_address(int family, const xqsua_transport_config &config, xq_sockaddr *address)
{
    return logged(sender, "Unable to resolve transport bound address",
                  xq_sockaddr_init(family, address, config.bound_addr, config.port));
}

/// `bound` gets the port that the system has chosen, if it was left to it.
xq_status open_udp_socket(const xqsua_transport_config &config, xq_sockaddr &bound, xq::owned_sock &sock)
{
    XQ_TRY(logged(sender, "socket() error", xq_sock_socket(bound.family(), XQ_SOCK_DGRAM, 0, sock.out())));

    // The results of these settings are not looked at, so a refused one does not keep the
    // transport from opening.
    xq_sock_apply_qos(sock.get(), config.qos_type, &config.qos_params, 2, sender, "SIP UDP socket");
    xq_sock_setsockopt_params(sock.get(), config.sockopt_params);
    // So that both families can have the same port.
    if (bound.family() == XQ_AF_INET6)
        xq_sock_setsockopt(sock.get(), XQ_SOL_IPV6, XQ_IPV6_V6ONLY, 1);

    XQ_TRY(logged(sender, "bind() error", xq_sock_bind(sock.get(), bound)));
    // Replaces a port of 0 with the real one, which find_public_address() needs.
    return logged(sender, "getsockname() error", xq_sock_getsockname(sock.get(), &bound));
}

/// The configured address, else the one that the STUN server sees, else the bound one, else the host's.
xq_status find_public_address(const xqsua_transport_config &config, xq_sock sock, const xq_sockaddr &bound,
                              xq_sockaddr &address)
{
    // Taken from the socket, since the configured port may be 0. The STUN branch does not use it:
    // there the mapped address brings its own port, which a NAT may have changed.
    const std::uint16_t port = xq_sockaddr_get_port(bound);
    if (!config.public_addr.empty())
        return logged(sender, "Unable to resolve transport public address",
                      xq_sockaddr_init(bound.family(), &address, config.public_addr, port));

    // When the search failed and that was ignored, this is false and the bound address is used.
    if (xq_sockaddr_has_addr(stun_server())) {
        // The servers are asked over IPv4 only. While one is in use, an IPv6 UDP transport
        // therefore needs a configured public address.
        if (bound.family() != XQ_AF_INET)
            return xqsua_perror(sender, "Cannot use STUN", XQ_EAFNOTSUP);
        return logged(sender, "Error contacting STUN server", stun_map_sockets({&sock, 1}, {&address, 1}));
    }

    address = bound;
    if (!xq_sockaddr_has_addr(bound))
        XQ_TRY(logged(sender, "Unable to get local host IP", xq_get_host_ip(bound.family(), &address)));
    // The host's address has replaced the bound one, port included. A socket bound to every
    // interface on port 5060 is thus published as the host's address with 5060.
    return xq_sockaddr_set_port(&address, port);
}

xq_status start_udp(const xqsua_transport_config &config, transport_slot &slot)
{
    xq_sockaddr bound;
    xq_sockaddr published;
    xq::owned_sock sock;
    XQ_TRY(resolve_bound_address(xqsip_transport_type_get_af(slot.type), config, &bound));
    XQ_TRY(open_udp_socket(config, bound, sock));
    // Must come before the transport is attached: from then on the transport reads the socket and
    // would take the STUN server's answer. It has to be this very socket, because a NAT maps each
    // one separately.
    XQ_TRY(find_public_address(config, sock.get(), bound, published));

    const xq::address_text host{published, XQ_SOCKADDR_HOST_ONLY};
    const int port = xq_sockaddr_get_port(published);
    XQ_LOG(4, sender, "SIP UDP socket reachable at %s:%d", host.c_str(), port);

    XQ_TRY(logged(
        sender, "Error creating SIP UDP transport",
        xqsip_udp_transport_attach(manager(), slot.type, sock.get(), {host.str(), port}, 1, &slot.selector.transport)));
    // The transport owns the socket now. On each earlier return `sock` closes it.
    sock.release();
    // Read back from the transport, because the text of `host` ends with this function.
    slot.published = slot.selector.transport->local_name;
    return XQ_SUCCESS;
}

xq_status start_tcp(const xqsua_transport_config &config, transport_slot &slot)
{
    const int family = xqsip_transport_type_get_af(slot.type);
    xqsip_tcp_transport_cfg listener;
    xqsip_tcp_transport_cfg_default(&listener, family);
    XQ_TRY(resolve_bound_address(family, config, &listener.bind_addr));
    // When this is empty, the listener finds the name to publish by itself; it is read back below.
    // STUN plays no part for TCP.
    listener.addr_name.host = config.public_addr;
    listener.qos_type = config.qos_type;
    listener.qos_params = config.qos_params;
    listener.sockopt_params = config.sockopt_params;

    XQ_TRY(logged(sender, "Error creating SIP TCP listener",
                  xqsip_tcp_transport_start(manager(), listener, &slot.selector.listener)));
    slot.published = slot.selector.listener->addr_name;
    return XQ_SUCCESS;
}

// A bound address counts as chosen only if it is the one published. With `bound_addr` set, no
// `public_addr` and a STUN server that answered, this is false for UDP, which publishes the mapped
// address, but true for TCP.
bool publishes_chosen_address(xqsip_transport_type type, const xqsua_transport_config &config)
{
    const bool asks_stun = is_udp(type) && xq_sockaddr_has_addr(stun_server());
    return !config.public_addr.empty() || (!config.bound_addr.empty() && !asks_stun);
}

void describe(const xqsip_transport &transport, xqsua_transport_info &info)
{
    info.type_name = transport.type_name;
    info.info = transport.info;
    info.flag = transport.flag;
    info.local_addr = transport.local_addr;
    info.remote_name = transport.remote_name;
    info.usage_count = static_cast<unsigned>(transport.ref_cnt);
}

// A listener has no peer and no count of users, so those fields keep their defaults.
void describe(const xqsip_tpfactory &listener, xqsua_transport_info &info)
{
    info.type_name = "TCP";
    info.info = "TCP transport";
    info.flag = listener.flag;
    info.local_addr = listener.local_addr;
}

void on_state_changed(xqsip_transport *transport, xqsip_transport_state state, const xqsip_transport_state_info &info)
{
    notify(callbacks().on_transport_state, transport, state, info);
    notify(stack_state_callback, transport, state, info);
    if (state == XQSIP_TP_STATE_DISCONNECTED)
        disconnection_callback(transport);
}

} // namespace

const transport_slot *find_transport(xqsua_transport_id id)
{
    // The range is tested first, since the cast would turn a negative id into a huge index.
    return in_range(id, transports.size()) ? &transports[static_cast<std::size_t>(id)] : nullptr;
}

const transport_slot *find_transport(xqsua_transport_id id, xqsip_transport_type type)
{
    // A valid id wins even if that transport is of another type; `type` matters only when the id
    // names none.
    if (const transport_slot *named = find_transport(id))
        return named;
    const transport_slot *first = std::ranges::find(transports, type, &transport_slot::type);
    return first != transports.end() ? first : nullptr;
}

xqsip_tpselector transport_selector(xqsua_transport_id id)
{
    const transport_slot *slot = find_transport(id);
    return slot ? slot->selector : xqsip_tpselector{};
}

// To be called once for each endpoint. A second call would save on_state_changed() as the stack's
// handler, and it would then call itself without end.
void watch_transports(void (*on_disconnected)(xqsip_transport *transport))
{
    disconnection_callback = on_disconnected;
    stack_state_callback = xqsip_tpmgr_get_state_cb(manager());
    // Installed last, since a change may be reported at once and both pointers are used then.
    xqsip_tpmgr_set_state_cb(manager(), on_state_changed);
}

void forget_transports()
{
    transports.clear();
}

} // namespace xqsua

xq_status xqsua_transport_create(xqsip_transport_type type, const xqsua_transport_config &config,
                                 xqsua_transport_id *id)
{
    using namespace xqsua;
    if (!xqsua_get_endpt())
        return XQ_EINVALIDOP;

    // Before the lock is taken: the answer comes through a worker, which may be waiting for it.
    if (is_udp(type))
        XQ_TRY(logged(sender, "Error resolving STUN server", await_stun_server()));

    const library_guard guard;
    if (transports.full())
        return xqsua_perror(sender, "Error creating transport", XQ_ETOOMANY);
    if (!is_udp(type) && !is_tcp(type))
        return xqsua_perror(sender, "Error creating transport", XQSIP_EUNSUPTRANSPORT);

    // Filled outside the table, so a failed start uses up no id.
    transport_slot slot{.type = type};
    XQ_TRY(is_udp(type) ? start_udp(config, slot) : start_tcp(config, slot));
    slot.published_is_chosen = publishes_chosen_address(type, config);
    if (id)
        *id = static_cast<xqsua_transport_id>(transports.size());
    transports.push_back(slot);
    return XQ_SUCCESS;
}

// Except for a null `info`, a failure leaves the record cleared.
xq_status xqsua_transport_get_info(xqsua_transport_id id, xqsua_transport_info *info)
{
    if (!info)
        return XQ_EINVAL;
    *info = {};

    const xqsua::library_guard guard;
    const xqsua::transport_slot *slot = xqsua::find_transport(id);
    if (!slot)
        return XQ_EINVAL;
    // IPv6 is a flag within the type, so this covers both UDP and TCP.
    if (slot->type & XQSIP_TRANSPORT_IPV6)
        return XQ_EINVALIDOP;

    info->id = id;
    info->type = slot->type;
    info->local_name = slot->published;
    // start_udp() sets only the transport and start_tcp() only the listener, so a null transport
    // means a listener.
    if (slot->selector.transport)
        xqsua::describe(*slot->selector.transport, *info);
    else
        xqsua::describe(*slot->selector.listener, *info);
    return XQ_SUCCESS;
}
