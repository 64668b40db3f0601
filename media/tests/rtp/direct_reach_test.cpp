// Whether the address of a peer's description could have reached us without a NAT in between.
#include <tests/support/process.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/wait.hpp>
#include <xq/host_networks.hpp>
#include <xq/platform/socket.hpp>
#include <xqmedia/transport/direct_reach_internal.hpp>

#include <gtest/gtest.h>

namespace {

using namespace xq::test;

// A peer behind a NAT that writes its private address into its description: another host may use that address. And
// no peer sends from an address that is nobody's own.
TEST(CouldReachDirectly, OnlyARoutableAddressOrOneOnANetworkOfOurs)
{
    const xq_address_range networks[] = {
        xq_network_of(address("192.168.1.10", 0), 24), xq_network_of(address("10.20.0.5", 0), 16),
        xq_network_of(address("172.16.5.9", 0), 30),   xq_network_of(address("fd00:1::10", 0), 64),
        xq_network_of(address("192.0.2.1", 0), 24),
    };
    const std::pair<const char *, bool> cases[] = {
        // Loopback, and what is routed on the Internet.
        {"127.0.0.9", true},
        {"::1", true},
        {"1.2.3.4", true},
        {"198.20.0.1", true},
        {"2a00:1::7", true},
        // On a network of ours, by its real prefix: a /24 guess would take 10.20.200.1 and 172.16.5.12 wrongly.
        {"192.168.1.77", true},
        {"10.20.200.1", true},
        {"172.16.5.10", true},
        {"fd00:1::77", true},
        {"192.168.2.77", false},
        {"10.21.0.1", false},
        {"172.16.5.12", false},
        {"fd00:1:0:1::1", false},
        // Private, and on no network of ours.
        {"10.1.2.3", false},
        {"172.20.0.1", false},
        {"100.64.0.1", false},
        {"169.254.0.1", false},
        {"fd00:2::1", false},
        {"fe80::1", false},
        // Nobody's: unspecified, this network, protocol assignments, benchmarking, reserved, documentation (even on
        // a network of ours), multicast, broadcast.
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"::", false},
        {"192.0.0.9", false},
        {"198.18.0.1", false},
        {"198.19.255.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"192.0.2.7", false},
        {"198.51.100.7", false},
        {"203.0.113.7", false},
        {"2001:db8:2::7", false},
        {"224.0.0.1", false},
        {"239.1.1.1", false},
        {"ff02::1", false},
        {"192.168.1.255", false},
        {"172.16.5.11", false},
        // IPv4-mapped IPv6 addresses, as their IPv4 addresses.
        {"::ffff:192.168.1.77", true},
        {"::ffff:127.0.0.8", true},
        {"::ffff:1.2.3.4", true},
        {"::ffff:10.9.9.9", false},
        {"::ffff:192.0.2.7", false},
        {"::ffff:0.0.0.0", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(xqmedia::could_reach_directly_on(address(text, 5000), networks), expected) << text;

    EXPECT_FALSE(xqmedia::could_reach_directly_on(address("192.168.1.77", 0), {})) << "without networks";
    const xq_sockaddr own[] = {address("192.168.1.10", 0)};
    EXPECT_TRUE(xqmedia::could_reach_directly(address("192.168.1.10", 0), own));
    EXPECT_FALSE(xqmedia::could_reach_directly(address("192.168.1.77", 0), own)) << "an address is no network";
    EXPECT_TRUE(xqmedia::could_reach_directly(address("127.0.0.8", 0), {}));
}

// The host's own networks, as they come and go, and without a socket for each description taken.
TEST(CouldReachDirectly, FollowsTheHostsNetworks)
{
    if (!isolated())
        GTEST_SKIP() << "needs a network namespace of its own to add addresses to";
    const xq_sockaddr neighbour = address("10.77.200.9", 5000);
    EXPECT_FALSE(xqmedia::could_reach_us_directly(neighbour));
    ASSERT_EQ(run({"sh", "-ec", "ip link add lan up type bridge; ip address add 10.77.0.1/16 dev lan"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return xqmedia::could_reach_us_directly(neighbour); }));
    EXPECT_FALSE(xqmedia::could_reach_us_directly(address("10.78.0.1", 5000)));
    EXPECT_FALSE(xqmedia::could_reach_us_directly(address("10.77.255.255", 5000))) << "broadcast";

    const std::uint64_t made = xq::platform::sockets_made();
    for (int call = 0; call < 200; ++call)
        EXPECT_TRUE(xqmedia::could_reach_us_directly(neighbour));
    EXPECT_EQ(xq::platform::sockets_made(), made);

    ASSERT_EQ(run({"ip", "address", "del", "10.77.0.1/16", "dev", "lan"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return !xqmedia::could_reach_us_directly(neighbour); }));
    EXPECT_EQ(run({"ip", "link", "del", "lan"}).status, 0);
}

} // namespace
