#include <xq/host_address.hpp>

#include <xq/host_lookup.hpp>
#include <xq/platform/host.hpp>
#include <xq/platform/interfaces.hpp>
#include <xq/sock.hpp>

#include <algorithm>
#include <set>
#include <string_view>

namespace {

constexpr std::uint16_t probe_port = 53;

/// Stands for "anywhere out there". A datagram socket is only connected to it; nothing is sent.
xq_str distant_host(int family)
{
    return family == XQ_AF_INET ? "1.1.1.1" : "1::1";
}

// What speaks for an address.
constexpr int host_name_weight = 1;
constexpr int default_route_weight = 2;
constexpr int interface_weight = 1;
constexpr int least_usable_weight = -49;

struct special_range {
    xq_address_range range;
    int weight;
};

constexpr xq_address_range this_network{XQ_AF_INET, {0}, 8};

constexpr special_range special_ranges[] = {
    {{XQ_AF_INET, {127}, 8}, -5},          {this_network, -50},
    {{XQ_AF_INET, {169, 254}, 16}, -4},    {{XQ_AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128}, -5},
    {{XQ_AF_INET6, {0xfe, 0x80}, 10}, -4}, {{XQ_AF_INET6, {0}, 128}, -50},
};

struct candidate {
    xq_sockaddr address;
    int weight = 0;
};

using candidate_list = xq::fixed_vector<candidate, 8>;

void vote(candidate_list &candidates, const xq_sockaddr &address, int weight)
{
    for (candidate &known : candidates) {
        if (known.address == address) {
            known.weight += weight;
            return;
        }
    }
    candidates.push_back({address, weight});
}

/// An earlier candidate that no interface has loses what the others gain.
void vote_by_interfaces(candidate_list &candidates, int family)
{
    std::array<xq_sockaddr, candidate_list::capacity()> storage;
    std::size_t count = 0;
    if (xq_enum_ip_interface(family, std::span{storage}.subspan(candidates.size()), &count) != XQ_SUCCESS)
        return;
    const auto interfaces = std::span{storage}.subspan(candidates.size(), count);

    for (candidate &earlier : candidates)
        if (std::find(interfaces.begin(), interfaces.end(), earlier.address) == interfaces.end())
            earlier.weight -= interface_weight;
    for (const xq_sockaddr &address : interfaces)
        vote(candidates, address, interface_weight);
}

candidate_list collect_candidates(int family)
{
    candidate_list candidates;

    xq_addrinfo named[1];
    if (std::size_t count = 0; xq_getaddrinfo(family, xq_get_host_name(), named, &count) == XQ_SUCCESS)
        vote(candidates, named[0].address, host_name_weight);
    if (xq_sockaddr routed;
        xq_get_interface_for_dest(family, distant_host(family), &routed, false, nullptr) == XQ_SUCCESS)
        vote(candidates, routed, default_route_weight);
    vote_by_interfaces(candidates, family);

    for (candidate &known : candidates)
        for (const special_range &special : special_ranges)
            if (xq_address_range_holds(special.range, known.address))
                known.weight += special.weight;
    return candidates;
}

} // namespace

bool xq_address_range_holds(const xq_address_range &range, const xq_sockaddr &address)
{
    if (address.family() != range.family)
        return false;
    const xq::bytes host = xq_sockaddr_get_addr(address);
    for (unsigned bit = 0; bit < range.bits; ++bit)
        if ((host[bit / 8] ^ range.prefix[bit / 8]) & (0x80 >> bit % 8))
            return false;
    return true;
}

xq_status xq_get_host_ip(int family, xq_sockaddr *out)
{
    if (!out)
        return XQ_EINVAL;
    if (family != XQ_AF_INET && family != XQ_AF_INET6)
        return XQ_EAFNOTSUP;

    const candidate_list candidates = collect_candidates(family);
    const candidate *best =
        std::max_element(candidates.begin(), candidates.end(),
                         [](const candidate &a, const candidate &b) { return a.weight < b.weight; });
    if (best == candidates.end() || best->weight < least_usable_weight)
        return xq_sockaddr_init(family, out, family == XQ_AF_INET ? "127.0.0.1" : "::1", 0);
    *out = best->address;
    return XQ_SUCCESS;
}

xq_status xq_get_interface_for_dest(int family, xq_str destination, xq_sockaddr *local, bool allow_resolve,
                                    xq_sockaddr *resolved_destination)
{
    if (!local)
        return XQ_EINVAL;

    if (xq_in6_addr numeric; !allow_resolve && xq_inet_pton(family, destination, &numeric) != XQ_SUCCESS)
        destination = distant_host(family);
    xq_sockaddr remote;
    XQ_TRY(xq_sockaddr_init(family, &remote, destination, probe_port));

    xq::owned_sock sock;
    xq_sockaddr found;
    XQ_TRY(xq_sock_socket(family, XQ_SOCK_DGRAM, 0, sock.out()));
    XQ_TRY(xq_sock_connect(sock.get(), remote));
    XQ_TRY(xq_sock_getsockname(sock.get(), &found));
    if (!xq_sockaddr_has_addr(found))
        return XQ_ENOTFOUND;

    *local = found;
    if (resolved_destination)
        *resolved_destination = remote;
    return xq_sockaddr_set_port(local, 0);
}

xq_status xq_enum_ip_interface(int family, std::span<xq_sockaddr> addresses, std::size_t *count)
{
    if (!count)
        return XQ_EINVAL;
    if (family != XQ_AF_UNSPEC && family != XQ_AF_INET && family != XQ_AF_INET6)
        return XQ_EAFNOTSUP;

    *count = 0;
    std::vector<xq::platform::interface_address> all;
    XQ_TRY(xq::platform::interface_addresses(&all));
    std::set<std::pair<std::string_view, int>> seen;
    for (const xq::platform::interface_address &found : all) {
        const xq_sockaddr &address = found.address;
        if (!found.running || found.loopback || !seen.emplace(found.interface, address.family()).second)
            continue;
        const bool wanted = family == XQ_AF_UNSPEC || family == address.family();
        if (wanted && !xq_address_range_holds(this_network, address) && *count < addresses.size())
            addresses[(*count)++] = address;
    }
    return *count > 0 ? XQ_SUCCESS : XQ_ENOTFOUND;
}
