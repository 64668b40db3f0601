#include <xqsua/account/nat_rewrite.hpp>

#include <xq/log.hpp>
#include <xqsua/account/contact.hpp>
#include <xqsua/account/observer.hpp>
#include <xqsua/account/table.hpp>

#include <algorithm>
#include <optional>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

constexpr std::string_view private_prefixes[] = {
    "10.",     "127.",    "172.16.", "172.17.", "172.18.", "172.19.", "172.20.", "172.21.", "172.22.",  "172.23.",
    "172.24.", "172.25.", "172.26.", "172.27.", "172.28.", "172.29.", "172.30.", "172.31.", "192.168.",
};

bool is_private(xq_str host)
{
    return std::ranges::any_of(private_prefixes,
                               [&](std::string_view prefix) { return host.view().starts_with(prefix); });
}

std::optional<xq_sockaddr> parse_numeric(xq_str host)
{
    for (const int family : {XQ_AF_INET, XQ_AF_INET6}) {
        xq_in6_addr bytes;
        if (xq_inet_pton(family, host, bytes.data()) == XQ_SUCCESS)
            return xq::make_sockaddr(xq::bytes{bytes}.first(family == XQ_AF_INET ? sizeof(xq_in_addr) : bytes.size()),
                                     0);
    }
    return std::nullopt;
}

bool same_host(xq_str a, xq_str b)
{
    const std::optional<xq_sockaddr> numeric_a = parse_numeric(a);
    const std::optional<xq_sockaddr> numeric_b = parse_numeric(b);
    return numeric_a && numeric_b ? *numeric_a == *numeric_b : xq::iequals(a, b);
}

/// The peer's text goes into our Contact, Via and SDP, so nothing but an address may pass.
bool is_plausible(const xqsip_host_port &address)
{
    constexpr std::size_t longest_name = 253;
    const bool is_name =
        !address.host.empty() && address.host.size() <= longest_name &&
        std::ranges::all_of(address.host, [](char c) { return xq::is_alnum(c) || c == '-' || c == '.'; });
    return (is_name || parse_numeric(address.host)) && address.port >= 1 && address.port <= UINT16_MAX;
}

int port_or_default(int port, const xqsip_rx_data *response)
{
    return port ? port : xqsip_transport_get_default_port(response->tp_info.transport->key.type);
}

xqsip_host_port seen_by_server(const xqsip_rx_data *response)
{
    const xqsip_via_hdr &via = *response->msg_info.via;
    return {
        .host = via.received.empty() ? via.sent_by.host : via.received,
        .port = via.rport > 0 ? via.rport : port_or_default(via.sent_by.port, response),
    };
}

std::optional<xqsip_host_port> registered_address(const xqsua_acc &account, const xqsip_rx_data *response)
{
    const auto *contact = xqsip_hdr_cast<xqsip_contact_hdr>(
        xqsip_parse_hdr(response->tp_info.pool, "Contact", account.registration.contact));
    const xqsip_sip_uri *uri = contact ? xqsip_uri_as_sip(contact->uri) : nullptr;
    if (!uri)
        return std::nullopt;
    return xqsip_host_port{uri->host, port_or_default(uri->port, response)};
}

void store_via(xqsua_acc &account, const xqsip_host_port &address, const xqsip_transport *transport)
{
    account.seen.via_host = address.host.view();
    account.seen.via_port = address.port;
    account.seen.via_transport = transport;

    if (account.registration.client)
        xqsip_regc_set_via_sent_by(account.registration.client, address, transport);
    observer.on_via_changed(account);
}

void update_via(xqsua_acc &account, const xqsip_host_port &seen, const xqsip_transport *transport)
{
    const seen_address &known = account.seen;
    const bool port_counts =
        !is_private(seen.host) || account.cfg().allow_contact_rewrite == XQSUA_CONTACT_REWRITE_ALWAYS;
    if (seen.host == known.via_host && transport == known.via_transport &&
        (seen.port == known.via_port || !port_counts))
        return;

    store_via(account, seen, transport);
}

bool should_rewrite(xqsua_contact_rewrite permission, const xqsip_host_port &registered, const xqsip_host_port &seen,
                    xq_str server)
{
    const bool host_differs = !same_host(registered.host, seen.host);
    if (!host_differs && registered.port == seen.port)
        return false;
    if (permission == XQSUA_CONTACT_REWRITE_ALWAYS || !is_private(seen.host))
        return true;

    // Between a public Contact and a public server, a private address can only be the work of a meddling router. And
    // a private host that is seen with just another port is not behind a NAT.
    return host_differs && (is_private(registered.host) || is_private(server));
}

xq_str rewritten_contact(const xqsua_acc &account, const xqsip_rx_data *response, const xqsip_host_port &seen,
                         unsigned method)
{
    if (account.registration.outbound == outbound_status::active) {
        XQ_LOG(4, sender, "Acc %d has SIP outbound active, no need to update registration Contact", account.index);
        return {};
    }

    const std::optional<xqsip_host_port> registered = registered_address(account, response);
    if (!registered ||
        !should_rewrite(account.cfg().allow_contact_rewrite, *registered, seen, response->pkt_info.src_name))
        return {};

    XQ_LOG(3, sender,
           "IP address change detected for account %d (%.*s:%d --> %.*s:%d). Updating registration (using method %d)",
           account.index, XQ_STR_ARG(registered->host), registered->port, XQ_STR_ARG(seen.host), seen.port,
           static_cast<int>(method));

    xq_str contact;
    if (create_public_contact(response->tp_info.pool, account, seen, response->tp_info.transport->key.type, &contact) !=
        XQ_SUCCESS)
        XQ_LOG(1, sender, "URI too long");
    return contact;
}

} // namespace

xq_str learn_public_address(xqsua_acc &account, const xqsip_rx_data *response, unsigned method)
{
    const xqsip_host_port seen = seen_by_server(response);
    if (!is_plausible(seen))
        return {};

    const xqsua_acc_config &cfg = account.cfg();
    if (cfg.allow_via_rewrite)
        update_via(account, seen, response->tp_info.transport);
    if (cfg.allow_sdp_nat_rewrite)
        account.seen.sdp_host = seen.host.view();

    const bool may_rewrite = method != 0 && cfg.allow_contact_rewrite != XQSUA_CONTACT_REWRITE_NEVER;
    return may_rewrite ? rewritten_contact(account, response, seen, method) : xq_str{};
}

void forget_via_of(xqsua_acc &account, const xqsip_transport *transport)
{
    if (account.seen.via_transport == transport)
        store_via(account, {}, nullptr);
}

} // namespace xqsua
