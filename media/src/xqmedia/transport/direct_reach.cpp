/*
 * Compares addresses with fixed tables of ranges and with a list of networks, to tell whether a
 * peer could have sent without a NAT in between. could_reach_directly() and
 * could_reach_us_directly() just gather the networks and leave the decision to
 * could_reach_directly_on(). IPv4-mapped IPv6 addresses are turned into IPv4 first, because the
 * tables list IPv4 ranges under their own family.
 */
#include <xqmedia/transport/direct_reach_internal.hpp>

#include <xq/host_networks.hpp>

#include <algorithm>
#include <vector>

namespace xqmedia {

namespace {

constexpr xq_address_range loopback_ranges[] = {
    {XQ_AF_INET, {127}, 8},
    {XQ_AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
};

/// Addresses that no peer sends from (RFC 6890, RFC 5737, RFC 3849, RFC 5771, RFC 4291 2.7).
constexpr xq_address_range unusable_ranges[] = {
    {XQ_AF_INET, {0}, 8},
    {XQ_AF_INET, {192, 0, 0}, 24},
    {XQ_AF_INET, {198, 18}, 15},
    {XQ_AF_INET, {240}, 4},
    {XQ_AF_INET, {192, 0, 2}, 24},
    {XQ_AF_INET, {198, 51, 100}, 24},
    {XQ_AF_INET, {203, 0, 113}, 24},
    {XQ_AF_INET, {224}, 4},
    {XQ_AF_INET6, {0x20, 0x01, 0x0d, 0xb8}, 32},
    {XQ_AF_INET6, {0xff}, 8},
    {XQ_AF_INET6, {}, 128},
};

/// Addresses that many networks use at once (RFC 1918, RFC 6598, RFC 3927, RFC 4193, RFC 4291 2.5.6).
constexpr xq_address_range private_ranges[] = {
    {XQ_AF_INET, {10}, 8},           {XQ_AF_INET, {172, 16}, 12},  {XQ_AF_INET, {192, 168}, 16},
    {XQ_AF_INET, {100, 64}, 10},     {XQ_AF_INET, {169, 254}, 16}, {XQ_AF_INET6, {0xfc}, 7},
    {XQ_AF_INET6, {0xfe, 0x80}, 10},
};

/// RFC 4291 2.5.5.2: ::ffff:0:0/96.
constexpr xq_address_range ipv4_mapped{XQ_AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};

// Returns an entry of the static table, so two addresses lie in the same block exactly when their
// pointers are equal and not null.
const xq_address_range *private_range_of(const xq_sockaddr &address)
{
    const xq_sockaddr plain = unmapped(address);
    const auto found = std::ranges::find_if(
        private_ranges, [&](const xq_address_range &range) { return xq_address_range_holds(range, plain); });
    return found == std::end(private_ranges) ? nullptr : &*found;
}

/// The last address of an IPv4 network with host bits to spare (RFC 919, RFC 3021 for /31).
bool is_broadcast_of(const xq_address_range &network, const xq_sockaddr &address)
{
    if (network.family != XQ_AF_INET || address.family() != XQ_AF_INET || network.bits > 30 ||
        !xq_address_range_holds(network, address))
        return false;
    const std::uint32_t host_bits = ~std::uint32_t{0} >> network.bits;
    return (xq_ntohl(address.ipv4.addr) & host_bits) == host_bits;
}

} // namespace

xq_sockaddr unmapped(const xq_sockaddr &address)
{
    if (!xq_address_range_holds(ipv4_mapped, address))
        return address;
    xq_in_addr host = 0;
    std::copy_n(address.ipv6.addr.begin() + 12, sizeof host, reinterpret_cast<std::uint8_t *>(&host));
    xq_sockaddr ipv4;
    ipv4.ipv4 = {.family = XQ_AF_INET, .port = address.ipv6.port, .addr = host, .zero = {}};
    return ipv4;
}

bool is_loopback_address(const xq_sockaddr &address)
{
    const xq_sockaddr plain = unmapped(address);
    return std::ranges::any_of(loopback_ranges,
                               [&](const xq_address_range &range) { return xq_address_range_holds(range, plain); });
}

bool is_private_address(const xq_sockaddr &address)
{
    return private_range_of(address) != nullptr;
}

bool same_private_block(const xq_sockaddr &a, const xq_sockaddr &b)
{
    const xq_address_range *range = private_range_of(a);
    // The null check matters: two addresses outside all private blocks both yield null and must
    // not count as sharing one.
    return range && range == private_range_of(b);
}

bool could_reach_directly_on(const xq_sockaddr &given, std::span<const xq_address_range> networks)
{
    const xq_sockaddr address = unmapped(given);
    const auto holds_address = [&](const xq_address_range &range) { return xq_address_range_holds(range, address); };
    if (!xq_sockaddr_has_addr(address) || std::ranges::any_of(unusable_ranges, holds_address))
        return false;
    if (std::ranges::any_of(loopback_ranges, holds_address))
        return true;
    // This has to precede the two checks below, since a broadcast address lies within one of the
    // networks and would pass there.
    if (std::ranges::any_of(networks, [&](const xq_address_range &ours) { return is_broadcast_of(ours, address); }))
        return false;
    if (!is_private_address(address))
        return true;
    return std::ranges::any_of(networks, holds_address);
}

bool could_reach_directly(const xq_sockaddr &address, std::span<const xq_sockaddr> own)
{
    std::vector<xq_address_range> networks;
    for (const xq_sockaddr &ours : own)
        networks.push_back(xq_network_of(ours, 128));
    return could_reach_directly_on(address, networks);
}

/// A description is taken at each media start and each answer, and the interfaces may change during a call: the host
/// keeps their networks, and reads them again only when the system says that they changed.
bool could_reach_us_directly(const xq_sockaddr &address)
{
    // Kept in a local for the whole call, since the span passed on is only a view of the networks.
    const auto networks = xq_host_networks();
    return could_reach_directly_on(address, *networks);
}

} // namespace xqmedia
