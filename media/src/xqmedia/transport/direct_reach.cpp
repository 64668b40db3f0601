#include <xqmedia/transport/direct_reach_internal.hpp>

#include <xq/host_address.hpp>

#include <algorithm>
#include <array>

namespace xqmedia {

namespace {

constexpr xq_address_range loopback_ranges[] = {
    {XQ_AF_INET, {127}, 8},
    {XQ_AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
};

/// Addresses that many networks use at once (RFC 1918, RFC 6598, RFC 3927, RFC 4193, RFC 4291 2.5.6).
constexpr xq_address_range private_ranges[] = {
    {XQ_AF_INET, {10}, 8},           {XQ_AF_INET, {172, 16}, 12},  {XQ_AF_INET, {192, 168}, 16},
    {XQ_AF_INET, {100, 64}, 10},     {XQ_AF_INET, {169, 254}, 16}, {XQ_AF_INET6, {0xfc}, 7},
    {XQ_AF_INET6, {0xfe, 0x80}, 10},
};

/// The system tells interfaces' addresses but not their masks, so a network is taken to be the usual size of a LAN's.
constexpr unsigned ipv4_network_bits = 24;
constexpr unsigned ipv6_network_bits = 64;

bool on_network_of(const xq_sockaddr &address, const xq_sockaddr &own)
{
    if (address.family() != own.family())
        return false;
    xq_address_range network{own.family(), {}, own.family() == XQ_AF_INET ? ipv4_network_bits : ipv6_network_bits};
    std::ranges::copy(xq_sockaddr_get_addr(own), network.prefix.begin());
    return xq_address_range_holds(network, address);
}

} // namespace

bool could_reach_directly(const xq_sockaddr &address, std::span<const xq_sockaddr> own)
{
    const auto holds_address = [&](const xq_address_range &range) { return xq_address_range_holds(range, address); };
    if (std::ranges::any_of(loopback_ranges, holds_address))
        return true;
    if (std::ranges::none_of(private_ranges, holds_address))
        return xq_sockaddr_has_addr(address);
    return std::ranges::any_of(own, [&](const xq_sockaddr &ours) { return on_network_of(address, ours); });
}

/// The host's interfaces, as often as a description is taken: they may change during a call.
bool could_reach_us_directly(const xq_sockaddr &address)
{
    std::array<xq_sockaddr, 16> own;
    std::size_t count = own.size();
    if (xq_enum_ip_interface(XQ_AF_UNSPEC, own, &count) != XQ_SUCCESS)
        count = 0;
    return could_reach_directly(address, std::span{own}.first(count));
}

} // namespace xqmedia
