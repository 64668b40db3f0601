/*
 * Lists the addresses of the interfaces that are up, and listens on a netlink socket for word that
 * addresses have changed. The two halves share no state: a caller asks changed() and, when it says
 * yes, calls interface_addresses() for the new list. The watch reports only that something
 * happened, not what.
 */
#include <xq/platform/interfaces.hpp>

#include <xq/platform/syscall_internal.hpp>

#include <array>
#include <bit>
#include <memory>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xq::platform {
namespace {

/// An interface's address, which has no port.
xq_sockaddr address_of(const sockaddr *native)
{
    xq_sockaddr address = from_native(native);
    // The port lies at the same offset in both families, so this clears it for IPv6 too.
    address.ipv4.port = 0;
    return address;
}

/// The leading ones of a netmask; a missing one stands for the whole address.
unsigned prefix_bits_of(const sockaddr *netmask, int family)
{
    const xq_sockaddr mask = netmask ? address_of(netmask) : xq_sockaddr{};
    if (family == XQ_AF_INET)
        return mask.family() == XQ_AF_INET ? static_cast<unsigned>(std::countl_one(xq_ntohl(mask.ipv4.addr))) : 32;
    if (mask.family() != XQ_AF_INET6)
        return 128;
    unsigned bits = 0;
    for (const std::uint8_t byte : mask.ipv6.addr) {
        // Adds up byte by byte until one is not full: seven bytes of 0xff and then 0xf0 give 56 +
        // 4 = 60.
        bits += static_cast<unsigned>(std::countl_one(byte));
        if (byte != 0xff)
            break;
    }
    return bits;
}

} // namespace

xq_status interface_addresses(std::vector<interface_address> *out)
{
    // getifaddrs() asks the kernel through a netlink socket of its own, which is counted here.
    count_socket_made();
    ifaddrs *first = nullptr;
    if (const int result = getifaddrs(&first); result < 0)
        return status_of(result);
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner{first, freeifaddrs};

    for (const ifaddrs *entry = first; entry; entry = entry->ifa_next) {
        // An entry may come without an address, so the null check must precede the look at its
        // family.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        // Appends to what the caller's vector already holds. The name is copied into a string, as
        // the list is freed on return.
        out->push_back({
            .address = address_of(entry->ifa_addr),
            .prefix_bits = prefix_bits_of(entry->ifa_netmask, family),
            .interface = entry->ifa_name,
            .running = (entry->ifa_flags & IFF_RUNNING) != 0,
            .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
        });
    }
    return XQ_SUCCESS;
}

address_watch::address_watch()
{
    const int sock = make_socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0)
        return;
    sockaddr_nl local{};
    // Joining both groups by bind() is what makes the kernel send address changes to this socket.
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(sock, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0) {
        ::close(sock);
        return;
    }
    // Set only after bind() has worked, so watching() is true only for a socket that has joined
    // the groups.
    sock_ = sock;
}

address_watch::~address_watch()
{
    if (sock_ >= 0)
        ::close(sock_);
}

bool address_watch::changed()
{
    if (sock_ < 0)
        return false;
    // What the kernel says is not read: that it said anything is enough to read the interfaces again.
    std::array<std::uint8_t, 8192> message;
    bool told = false;
    // Drains the queue, so that a burst counts as one change: with three messages waiting, the
    // fourth recv() finds nothing and the result is true; a call right after gives false.
    for (;;) {
        const ssize_t count =
            uninterrupted([&] { return ::recv(sock_, message.data(), message.size(), MSG_DONTWAIT); });
        // ENOBUFS means that messages were lost, which counts as a change; the loop goes on to
        // what is still queued.
        if (count > 0 || (count < 0 && errno == ENOBUFS)) {
            told = true;
            continue;
        }
        // An empty queue ends the loop quietly, but any other error counts as a change, so the
        // caller looks again.
        return told || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

} // namespace xq::platform
