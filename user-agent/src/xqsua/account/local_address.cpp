/*
 * Finds the address of ours that a peer should be told. The next hop's URI decides the transport
 * type, and the transport manager then names a listener's address for it. A client over a reliable
 * transport may go further and open or reuse the connection itself, to show its local port
 * instead. The public function takes the lock and picks the first Route or the target as the next
 * hop before it enters the shared path.
 */
#include <xqsua/account/local_address.hpp>

#include <xq/log.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/transport.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

// A sips URI means TLS whatever its transport parameter says, and a URI without that parameter
// means UDP.
xqsip_transport_type transport_type_towards(const xqsip_sip_uri &uri)
{
    xqsip_transport_type type = XQSIP_TRANSPORT_UDP;
    if (xqsip_uri_is_sips(&uri))
        type = XQSIP_TRANSPORT_TLS;
    else if (!uri.transport_param.empty())
        type = xqsip_transport_get_type_from_name(uri.transport_param);

    // The port is a member of its own, so a colon in the host can only come from an IPv6 address.
    // A host name has none and gets the IPv4 type.
    const bool is_ipv6 = uri.host.view().find(':') != std::string_view::npos;
    // The unspecified type is left without the IPv6 bit, because the caller compares for exactly
    // that value.
    return is_ipv6 && type != XQSIP_TRANSPORT_UNSPECIFIED ? xqsip::ipv6_variant(type) : type;
}

xq_status connect_to(const xqsip_sip_uri &uri, xqsip_transport_type type, const xqsip_tpselector &selector,
                     xqsip::transport_ref &connection)
{
    // Port 0 stands for a URI that names none.
    const int port = uri.port ? uri.port : xqsip_transport_get_default_port(type);
    xq_sockaddr remote;
    XQ_TRY(xq_sockaddr_init(xqsip_transport_type_get_af(type), &remote, uri.host, static_cast<std::uint16_t>(port)));
    return xqsip_endpt_acquire_transport(xqsua_get_endpt(), type, remote, selector, connection.out());
}

/// A peer that is to reach us over the connection that we open must be told its local address. Whatever goes wrong,
/// the listener's address stays.
void use_connection_address(xq_pool *pool, const xqsip_sip_uri &uri, const xqsip_tpselector &selector,
                            xqsua_local_addr &local)
{
    // The name servers might lead the request to another server than the system's lookup finds.
    xq_in6_addr numeric;
    // A numeric host needs no lookup, so it goes on to the connection even with a resolver
    // configured.
    if (library().resolver && xq_inet_pton(xqsip_transport_type_get_af(local.type), uri.host, &numeric) != XQ_SUCCESS) {
        XQ_LOG(4, sender,
               "Warning: cannot use source TCP/TLS socket address for Contact when nameserver is configured.");
        return;
    }

    xqsip::transport_ref connection;
    if (logged(sender, "Unable to use source local TCP socket address for Contact",
               connect_to(uri, local.type, selector, connection)) != XQ_SUCCESS)
        return;

    const xqsip_host_port name = connection->local_name;
    if (name.port == 0 || name.host.empty() || name.host[0] == '0') {
        XQ_LOG(4, sender, "Unable to get transport local port for Contact address (OS doesn't support)");
        return;
    }
    // The host's text is copied because the reference to the connection ends with this function.
    local.address = {xq_str_dup(pool, name.host), name.port};
    local.transport = connection.get();
}

} // namespace

xq_status find_local_address(const xqsua_acc &account, xq_pool *pool, const xqsip_uri *next_hop, bool as_client,
                             xqsua_local_addr *out)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(next_hop);
    if (!uri)
        return XQSIP_ENOROUTESET;

    out->type = transport_type_towards(*uri);
    if (out->type == XQSIP_TRANSPORT_UNSPECIFIED)
        return XQSIP_EUNSUPTRANSPORT;
    // Type and secure are set from the URI here, while the query below fills in the address.
    const unsigned flags = xqsip_transport_get_flag(out->type);
    const bool reliable = flags & XQSIP_TRANSPORT_RELIABLE;
    out->secure = flags & XQSIP_TRANSPORT_SECURE;

    const transport_slot *slot = find_transport(account.cfg().transport_id, out->type);
    // The published address is preferred where it was set on purpose, or where STUN is in use for
    // SIP. STUN counts only for unreliable transports, as the mapping it finds for a UDP socket
    // says nothing about a TCP connection.
    const bool use_published = (slot && slot->published_is_chosen) || (!reliable && uses_stun_for_sip(account.cfg()));
    const xqsip_local_addr_query query{
        .type = out->type,
        .selector = transport_selector(account.cfg().transport_id),
        .dst_host = uri->host,
        .local_if = !use_published,
    };
    XQ_TRY(xqsip_tpmgr_find_local_addr(xqsip_endpt_get_tpmgr(xqsua_get_endpt()), pool, query, out));

    // Runs last, since it only replaces an address that is already valid; its failures therefore
    // do not reach the caller.
    if (as_client && reliable && account.cfg().contact_use_src_port)
        use_connection_address(pool, *uri, query.selector, *out);
    return XQ_SUCCESS;
}

const xqsip_uri *next_hop(const xqsip_hdr_list &routes, const xqsip_uri *target)
{
    const auto *first = xqsip_hdr_cast<xqsip_routing_hdr>(routes.front());
    return first ? &first->name_addr : target;
}

} // namespace xqsua

xq_status xqsua_acc_get_uac_addr(xqsua_acc_id id, xq_pool *pool, xq_str target, xqsua_local_addr *out)
{
    const xqsua::library_guard guard;
    const xqsua_acc *account = xqsua::find_account(id);
    if (!account || !pool || !out)
        return XQ_EINVAL;

    // With a Route the target plays no part, even one that does not parse. Without a Route, such a
    // target gives XQSIP_EINVALIDURI.
    const xqsip_uri *uri = xqsua::next_hop(account->route_set, xqsip_parse_uri(pool, target));
    return uri ? xqsua::find_local_address(*account, pool, uri, true, out) : XQSIP_EINVALIDURI;
}
