// The host's interfaces and their addresses, and word from the kernel when those change.
#pragma once

#include <xq/platform/address.hpp>
#include <xq/platform/error.hpp>

#include <string>
#include <vector>

namespace xq::platform {

/// One address of an interface, with port 0.
struct interface_address {
    xq_sockaddr address;
    /// The length of its network's prefix: 24 for 192.168.1.10/24.
    unsigned prefix_bits = 0;
    std::string interface;
    bool running = false;
    bool loopback = false;
};

/// Every address of every interface that is up, each interface's in the order that the system gives them.
xq_status interface_addresses(std::vector<interface_address> *out);

/// A netlink socket to which the kernel tells each address that comes to or goes from an interface, IPv4 and IPv6.
/// Nothing blocks on it: it is only read when asked. Not for use by two threads at once.
class address_watch {
public:
    /// When the system refuses the socket, it watches nothing: see watching().
    address_watch();
    ~address_watch();
    address_watch(const address_watch &) = delete;
    address_watch &operator=(const address_watch &) = delete;

    bool watching() const { return sock_ >= 0; }
    /// Whether the kernel has told of a change since the last call, or has had to drop what it would have told (its
    /// queue was full). Reads all that is waiting, without waiting for more.
    bool changed();

private:
    int sock_ = -1;
};

} // namespace xq::platform
