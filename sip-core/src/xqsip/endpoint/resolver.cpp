/*
 * Turns a destination into server addresses and hands them to a callback. A host that is already
 * an IP address is answered at once; a name goes to the DNS resolver when one is set, and
 * otherwise to the system lookup. Transport type and port are settled before either, and travel
 * with the callback and its token in a query. DNS answers find a copy of that query in the
 * caller's pool and end in one place, which turns an empty result into a failure. A lookup that
 * returns success has reported or will report by itself, so the entry point calls back only for
 * one that returned a failure.
 */
#include <xqsip/endpoint/resolver.hpp>

#include <xq/log.hpp>
#include <xqlib-util/dns/srv_resolver.hpp>
#include <xqlib-util/errors.hpp>

#include <optional>

struct xqsip_resolver {
    // Null until one is set, which is what sends names to the system lookup.
    xq_dns_resolver *dns = nullptr;
};

namespace {

constexpr const char *sender = "sip_resolve";

/// One resolution.
struct query {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    /// The target's, or the type's default.
    std::uint16_t port = 0;
    void *token = nullptr;
    xqsip_resolver_callback callback = nullptr;
};

// Leaves the port 0 for answer_with to fill in. An empty result is no failure: it marks the host
// as a name that has to be looked up.
std::optional<xq_sockaddr> parse_literal(xq_str host)
{
    if (xq_in_addr ipv4; xq_inet_pton(XQ_AF_INET, host, &ipv4) == XQ_SUCCESS)
        return xq::make_sockaddr(ipv4, 0);
    if (xq_in6_addr ipv6; xq_inet_pton(XQ_AF_INET6, host, ipv6.data()) == XQ_SUCCESS)
        return xq::make_sockaddr(ipv6, 0);
    return std::nullopt;
}

xqsip_transport_type choose_type(const xqsip_host_info &target, bool ipv6)
{
    if (target.type != XQSIP_TRANSPORT_UNSPECIFIED)
        return target.type;

    // Secure is tested first, so a target with both flags gets TLS, one that is only reliable TCP,
    // and one with neither UDP.
    const xqsip_transport_type type = target.flag & XQSIP_TRANSPORT_SECURE     ? XQSIP_TRANSPORT_TLS
                                      : target.flag & XQSIP_TRANSPORT_RELIABLE ? XQSIP_TRANSPORT_TCP
                                                                               : XQSIP_TRANSPORT_UDP;
    return ipv6 ? xqsip::ipv6_variant(type) : type;
}

xq_str srv_service(xqsip_transport_type type)
{
    switch (type) {
    case XQSIP_TRANSPORT_TLS:
        return "_sips._tcp.";
    case XQSIP_TRANSPORT_TCP:
        return "_sip._tcp.";
    default:
        return "_sip._udp.";
    }
}

void answer_with(const query &asked, const xqsip_host_info &target, xq_sockaddr address)
{
    xq_sockaddr_set_port(&address, asked.port);
    XQ_LOG(5, sender, "Target '%.*s:%d' type=%s resolved to '%s' type=%s (%s)", XQ_STR_ARG(target.addr.host),
           target.addr.port, xqsip_transport_get_type_name(target.type), xq::address_text{address}.c_str(),
           xqsip_transport_get_type_name(asked.type), xqsip_transport_get_type_desc(asked.type));

    // One entry with the default priority and weight. The list lives on this stack, so a callback
    // has to copy what it wants to keep, as on_resolved does.
    const xqsip_server_addresses addresses{{.type = asked.type, .addr = address}};
    asked.callback(XQ_SUCCESS, asked.token, &addresses);
}

/// The callback may release the pool that holds the query.
void finish(const query &asked, xq_status status, const xqsip_server_addresses &addresses)
{
    if (status == XQ_SUCCESS && !addresses.empty()) {
        asked.callback(XQ_SUCCESS, asked.token, &addresses);
        return;
    }

    // A lookup that worked but gave no address, and one that found no such record, both become
    // XQ_ERESOLVE; other failures pass through unchanged.
    const bool no_address = status == XQ_SUCCESS || status == XQLIB_UTIL_EDNSNOANSWERREC;
    const xq_status failure = no_address ? XQ_ERESOLVE : status;
    XQ_LOG(4, sender, "DNS A record resolution failed: %s", xq::status_text{failure}.c_str());
    asked.callback(failure, asked.token, nullptr);
}

void on_a_answer(void *user_data, xq_status status, const xq_dns_parsed_packet *response)
{
    const query &asked = *static_cast<query *>(user_data);
    xqsip_server_addresses addresses;
    xq_dns_a_record record;
    // An answer that cannot be parsed leaves the list empty while the status is still success, and
    // finish reports that as XQ_ERESOLVE.
    if (status == XQ_SUCCESS && xq_dns_parse_a_response(*response, &record) == XQ_SUCCESS)
        for (const xq_in_addr address : record.addresses)
            addresses.push_back({.type = asked.type, .addr = xq::make_sockaddr(address, asked.port)});
    finish(asked, status, addresses);
}

void on_srv_answer(void *token, xq_status status, const xq_dns_srv_record *result)
{
    const query &asked = *static_cast<query *>(token);
    xqsip_server_addresses addresses;
    // The result is read on success only. Each address takes the port of its SRV entry, not the
    // one in the query: an entry for port 5070 with two addresses gives two servers on 5070 that
    // share its priority and weight.
    if (status == XQ_SUCCESS)
        for (const xq_dns_srv_entry &entry : result->entries)
            for (const xq_in_addr address : entry.server.addresses)
                addresses.push_back({asked.type, entry.priority, entry.weight, xq::make_sockaddr(address, entry.port)});
    finish(asked, status, addresses);
}

xq_status ask_dns(xq_dns_resolver *dns, xq_pool *pool, const query &asked, const xqsip_host_port &target)
{
    // Looks at the target's own port, since asked.port already has the default filled in. So
    // example.com:5070 asks for an A record, and plain example.com for an SRV record.
    const bool srv = target.port == 0;
    const xq_str service = srv ? srv_service(asked.type) : xq_str{};
    XQ_LOG(5, sender, "Starting async DNS %s query: target=%.*s%.*s, transport=%s, port=%d",
           xq_dns_get_type_name(srv ? XQ_DNS_TYPE_SRV : XQ_DNS_TYPE_A), XQ_STR_ARG(service), XQ_STR_ARG(target.host),
           xqsip_transport_get_type_name(asked.type), target.port);

    // The caller's query lies on the stack of xqsip_resolve and is gone when the answer comes, so
    // the callbacks get a copy in the pool.
    auto *pending = xq::pool_new<query>(pool, asked);
    if (srv)
        return xq_dns_srv_resolve(target.host, service, asked.port, pool, dns, XQ_DNS_SRV_FALLBACK_A, pending,
                                  on_srv_answer, nullptr);
    return xq_dns_resolver_start_query(dns, target.host, XQ_DNS_TYPE_A, 0, on_a_answer, pending, nullptr);
}

xq_status ask_system(const query &asked, const xqsip_host_info &target)
{
    XQ_LOG(5, sender, "DNS resolver not available, target '%.*s:%d' type=%s will be resolved with getaddrinfo()",
           XQ_STR_ARG(target.addr.host), target.addr.port, xqsip_transport_get_type_name(target.type));

    xq_addrinfo record;
    std::size_t count = 0;
    // There is room for one record, so this way a name gives a single address and leaves nothing
    // to fail over to.
    if (xq_getaddrinfo(xqsip_transport_type_get_af(asked.type), target.addr.host, {&record, 1}, &count) != XQ_SUCCESS)
        return XQ_ERESOLVE;
    answer_with(asked, target, record.address);
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsip_resolver_create(xq_pool *pool, xqsip_resolver **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    *out = xq::pool_new<xqsip_resolver>(pool);
    return XQ_SUCCESS;
}

void xqsip_resolver_destroy(xqsip_resolver *resolver)
{
    // The pointer is cleared before the DNS resolver goes, so a second call finds null and does
    // nothing. The record itself stays in its pool.
    if (xq_dns_resolver *dns = std::exchange(resolver->dns, nullptr))
        xq_dns_resolver_destroy(dns, false);
}

xq_status xqsip_resolver_set_resolver(xqsip_resolver *resolver, xq_dns_resolver *dns)
{
    resolver->dns = dns;
    return XQ_SUCCESS;
}

xq_dns_resolver *xqsip_resolver_get_resolver(const xqsip_resolver *resolver)
{
    return resolver->dns;
}

void xqsip_resolve(xqsip_resolver *resolver, xq_pool *pool, const xqsip_host_info &target, void *token,
                   xqsip_resolver_callback callback)
{
    // The order matters: the literal's family decides the type, and the type decides the default
    // port.
    const std::optional<xq_sockaddr> literal = parse_literal(target.addr.host);
    const xqsip_transport_type type = choose_type(target, literal && literal->family() == XQ_AF_INET6);
    const int port = target.addr.port != 0 ? target.addr.port : xqsip_transport_get_default_port(type);
    const query asked{type, static_cast<std::uint16_t>(port), token, callback};

    if (literal) {
        answer_with(asked, target, *literal);
        return;
    }

    const xq_status status =
        resolver->dns ? ask_dns(resolver->dns, pool, asked, target.addr) : ask_system(asked, target);
    // A failed ask_system has not called back yet, so the one report is made here; after a success
    // the callback may already have run.
    if (status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "Failed to resolve '%.*s'. Err=%d (%s)", XQ_STR_ARG(target.addr.host), status,
               xq::status_text{status}.c_str());
        callback(status, token, nullptr);
    }
}
