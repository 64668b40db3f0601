#include <tests/support/network_lab.hpp>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace xq::test {
namespace {

int open_current_namespace()
{
    return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

/// Makes a namespace on a scratch thread, which leaves the caller where it is. Gives -1 on failure.
int open_new_namespace()
{
    int handle = -1;
    std::thread{[&handle] {
        if (::unshare(CLONE_NEWNET) == 0)
            handle = open_current_namespace();
    }}.join();
    return handle;
}

/// The nftables rules of a router whose interface "wan" faces the Internet and "lan" the host.
std::string nat_rules(nat_kind kind, const std::string &host)
{
    const bool is_cone = kind == nat_kind::full_cone || kind == nat_kind::restricted;
    const std::string mapping = kind == nat_kind::symmetric ? "masquerade fully-random" : "masquerade";

    // Masquerading keeps the source port, so a cone can hand whatever arrives to the same port of its host.
    const std::string inbound = is_cone ? "iifname wan dnat to " + host + ";" : "";
    const std::string filter = kind == nat_kind::restricted ? "oifname wan add @contacted { ip daddr . udp sport };"
                                                              "iifname wan ip saddr . udp dport != @contacted drop;"
                                                            : "";

    // A stray packet that the router itself accepted would be tracked, and take the port that the host needs next.
    return "table ip router {\n"
           "set contacted { type ipv4_addr . inet_service; flags dynamic; }\n"
           "chain strays { type filter hook input priority 0; iifname wan drop; }\n"
           "chain outbound { type nat hook postrouting priority 100; oifname wan " +
           mapping +
           "; }\n"
           "chain inbound { type nat hook prerouting priority -100; " +
           inbound +
           " }\n"
           "chain transit { type filter hook forward priority 0; " +
           filter +
           " }\n"
           "}\n";
}

/// The kernel marks a link as running a moment after it is set up; until then it is not listed as an interface.
std::string await_link(const std::string &name)
{
    return "timeout 20 sh -c 'until ip link show " + name + " | grep -q \"state UP\"; do sleep 0.01; done'\n";
}

} // namespace

network_namespace::visit::visit(const network_namespace &destination) : origin_{open_current_namespace()}
{
    if (origin_ < 0 || ::setns(destination.handle_, CLONE_NEWNET) != 0)
        throw std::system_error{errno, std::generic_category(), "cannot enter a network namespace"};
}

network_namespace::visit::~visit()
{
    ::setns(origin_, CLONE_NEWNET);
    ::close(origin_);
}

network_namespace::network_namespace() : handle_{open_new_namespace()}
{
    if (handle_ < 0)
        throw std::runtime_error{"cannot make a network namespace"};
    run("ip link set lo up");
}

network_namespace::~network_namespace()
{
    ::close(handle_);
}

void network_namespace::run(const std::string &script) const
{
    const visit inside{*this};
    const std::string command = "set -e; PATH=$PATH:/usr/sbin:/sbin\n" + script;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error{"failed in a network namespace:\n" + script};
}

std::string network_namespace::path() const
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(handle_);
}

bool network_lab::available()
{
    const int handle = open_new_namespace();
    return handle >= 0 && ::close(handle) == 0;
}

network_lab::network_lab()
{
    internet_.run("ip link add internet type bridge\n"
                  "ip link set internet up");
    for (const char *address : {server_address, alternate_server_address})
        internet_.run("ip address add " + std::string{address} + "/24 dev internet");

    // As on the real Internet, a packet for a private address is lost without its sender being told.
    internet_.run("ip route add default via 198.51.100.254\n"
                  "ip neighbour add 198.51.100.254 lladdr 02:00:00:00:00:fe dev internet");
}

std::string network_lab::connect_to_internet(const network_namespace &network)
{
    const std::string port = "port" + std::to_string(hosts_.size());
    std::string address = "198.51.100." + std::to_string(10 + hosts_.size());

    internet_.run("ip link add " + port + " master internet up type veth peer name wan netns " + network.path());
    network.run("ip address add " + address +
                "/24 dev wan\n"
                "ip link set wan up\n"
                "ip route add default via " +
                server_address + "\n" + await_link("wan"));
    internet_.run(await_link(port) + await_link("internet"));
    return address;
}

const lab_host &network_lab::add_public_host()
{
    lab_host &host = hosts_.emplace_back();
    host.address = host.public_address = connect_to_internet(host.network);
    return host;
}

const lab_host &network_lab::add_host_behind(nat_kind kind)
{
    const network_namespace &router = routers_.emplace_back();
    lab_host &host = hosts_.emplace_back();
    const std::string subnet = "10.0." + std::to_string(hosts_.size());
    host.address = subnet + ".2";
    host.public_address = connect_to_internet(router);

    router.run("ip link add lan up type veth peer name lan netns " + host.network.path() +
               "\n"
               "ip address add " +
               subnet +
               ".1/24 dev lan\n"
               "echo 1 > /proc/sys/net/ipv4/ip_forward\n"
               "echo '" +
               nat_rules(kind, host.address) + "' | nft -f -");
    host.network.run("ip address add " + host.address +
                     "/24 dev lan\n"
                     "ip link set lan up\n"
                     "ip route add default via " +
                     subnet + ".1\n" + await_link("lan"));
    router.run(await_link("lan"));
    return host;
}

} // namespace xq::test
