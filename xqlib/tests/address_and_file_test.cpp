#include <tests/support/peer_socket.hpp>
#include <tests/support/process.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xq/file.hpp>
#include <xq/host_address.hpp>
#include <xq/host_networks.hpp>
#include <xq/platform/socket.hpp>
#include <xq/qos.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace xq::test;

TEST(Address, ParsesOrChangesNothing)
{
    // In the failing rows the empty text shows that the address was left unset. 70000 exceeds 16
    // bits, and 4294967297 is 2^32 + 1, which would pass as port 1 if it wrapped in 32 bits. The
    // last text has a NUL inside its ten characters: reading it as a C string would stop there and
    // accept 10.0.0.1.
    const std::tuple<xq_str, xq_status, const char *> cases[] = {
        {"10.0.0.1:5060", XQ_SUCCESS, "10.0.0.1:5060"},
        {"localhost", XQ_SUCCESS, "127.0.0.1:0"},
        {"", XQ_SUCCESS, "0.0.0.0:0"},
        {"10.0.0.1:70000", XQ_EINVAL, ""},
        {"10.0.0.1:4294967297", XQ_EINVAL, ""},
        {"10.0.0.1:50a", XQ_EINVAL, ""},
        {"[::1]:5060", XQ_EIPV6NOTSUP, ""},
        {"[::1:5060", XQ_EINVAL, ""},
        {{"10.0.0.1\0x", 10}, XQ_ERESOLVE, ""},
    };
    for (const auto &[text, status, printed] : cases) {
        xq_sockaddr parsed;
        EXPECT_EQ(xq_sockaddr_parse(XQ_AF_UNSPEC, text, &parsed), status) << text.view();
        EXPECT_STREQ(xq::address_text{parsed}.c_str(), printed);
    }
}

TEST(Address, OrdersByFamilyHostAndPort)
{
    // Ports 255 and 256 would change places if their network-order bytes were compared as a
    // little-endian number. Host 200 with port 1 shows that the host counts before the port, and
    // that its bytes are not compared as signed.
    const xq_sockaddr ascending[] = {address("10.0.0.1", 255), address("10.0.0.1", 256), address("10.0.0.200", 1),
                                     address("::1", 1)};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_EQ(xq_sockaddr_compare(ascending[i - 1], ascending[i]), -1);
        EXPECT_EQ(xq_sockaddr_compare(ascending[i], ascending[i - 1]), 1);
    }
    EXPECT_STREQ(xq::address_text{ascending[3]}.c_str(), "[::1]:1");
}

TEST(HostAddress, PrefersTheDefaultRouteAndShunsLinkLocal)
{
    if (!isolated())
        GTEST_SKIP() << "needs a network namespace of its own to add interfaces to";

    // The -e makes the shell stop at the first failing command, so status 0 means that all of them
    // worked.
    const auto choice_after = [](const std::string &commands) {
        EXPECT_EQ(run({"sh", "-ec", commands}).status, 0);
        xq_sockaddr chosen;
        EXPECT_OK(xq_get_host_ip(XQ_AF_INET, &chosen));
        return chosen;
    };
    const auto settles_on = [&](const char *host) {
        // The ":" is the shell's command that does nothing, so this only asks for the address
        // again.
        return wait_until([&] { return choice_after(":") == address(host, 0); });
    };
    // Both ends of the pair are up and neither has a default route, so the link-local address on
    // "one" has to lose to the ordinary one on "two".
    choice_after("ip link add one type veth peer name two; ip addr add 169.254.0.2/16 dev one; ip link set one up;"
                 "ip addr add 192.0.2.2/24 dev two; ip link set two up");
    EXPECT_TRUE(settles_on("192.0.2.2"));
    // Now "one" has an ordinary address and the default route, while "two" keeps its own address.
    // The choice has to move to "one".
    choice_after("ip addr flush dev one; ip addr add 198.51.100.2/24 dev one; ip route add default dev one");
    EXPECT_TRUE(settles_on("198.51.100.2"));
    // Deleting one end of the pair deletes both, so that a repeated run starts afresh.
    EXPECT_EQ(run({"ip", "link", "del", "one"}).status, 0);
}

bool host_is_on(const char *host, unsigned prefix_bits)
{
    const xq_address_range wanted = xq_network_of(address(host, 0), prefix_bits);
    const auto networks = xq_host_networks();
    return std::ranges::any_of(*networks, [&](const xq_address_range &network) {
        return network.family == wanted.family && network.prefix == wanted.prefix && network.bits == wanted.bits;
    });
}

// Media starts ask for the host's networks at every call, from several threads: asking costs no socket until the
// kernel says that an address came or went, or a minute has passed.
TEST(HostNetworks, AreKeptWithTheirPrefixesUntilAnAddressComesOrGoes)
{
    if (!isolated())
        GTEST_SKIP() << "needs a network namespace of its own to add addresses to";
    steered_clock clock;
    // These first queries also fill the stored list, so that the socket count taken below starts
    // from a settled state.
    EXPECT_TRUE(host_is_on("127.0.0.1", 8));
    EXPECT_TRUE(host_is_on("::1", 128));

    std::atomic<bool> done = false;
    std::vector<std::jthread> askers;
    for (int each = 0; each < 3; ++each)
        askers.emplace_back([&] {
            while (!done)
                EXPECT_FALSE(xq_host_networks()->empty());
        });
    // Counted while the three askers are running, so their queries must not open sockets either.
    const std::uint64_t made = xq::platform::sockets_made();
    for (int round = 0; round < 1000; ++round)
        EXPECT_FALSE(xq_host_networks()->empty());
    EXPECT_EQ(xq::platform::sockets_made(), made) << "nothing changed";

    // The nodad skips duplicate address detection, during which the new IPv6 address would still
    // be tentative.
    const char *added = "ip link add lan up type bridge; ip address add 10.20.30.40/16 dev lan;"
                        "ip address add fd00:5::7/48 dev lan nodad";
    ASSERT_EQ(run({"sh", "-ec", added}).status, 0);
    EXPECT_TRUE(wait_until([] { return host_is_on("10.20.30.40", 16) && host_is_on("fd00:5::7", 48); }));
    ASSERT_EQ(run({"ip", "address", "del", "10.20.30.40/16", "dev", "lan"}).status, 0);
    EXPECT_TRUE(wait_until([] { return !host_is_on("10.20.30.40", 16); }));
    // Set before clear(), which joins the threads: their loops end only on this flag. They must be
    // gone before the next count, so that the one new socket can be put down to this thread's
    // query.
    done = true;
    askers.clear();

    // Word from the kernel that never came is made up for a minute later.
    const std::uint64_t settled = xq::platform::sockets_made();
    // One second short of the minute the stored list still serves. The next second completes it,
    // and exactly one socket is made to ask again.
    clock.advance(std::chrono::seconds{59});
    EXPECT_TRUE(host_is_on("fd00:5::7", 48));
    EXPECT_EQ(xq::platform::sockets_made(), settled);
    clock.advance(std::chrono::seconds{1});
    EXPECT_TRUE(host_is_on("fd00:5::7", 48));
    EXPECT_EQ(xq::platform::sockets_made(), settled + 1);
    EXPECT_EQ(run({"ip", "link", "del", "lan"}).status, 0);
}

TEST(Socket, ADatagramThatDoesNotFitIsAnErrorUnlessItsSizeIsAskedFor)
{
    udp_peer peer;
    peer.send(peer.address(), "12345");
    peer.send(peer.address(), "67890");
    // One byte shorter than either datagram. The first receive fails and still uses up "12345", so
    // the second one gets the start of "67890" and, with XQ_MSG_TRUNC, its full size of 5.
    std::uint8_t buffer[4];
    std::size_t received = 0;
    EXPECT_EQ(xq_sock_recv(peer.sock(), buffer, &received, 0), XQ_OS_EMSGSIZE);

    ASSERT_OK(xq_sock_recv(peer.sock(), buffer, &received, XQ_MSG_TRUNC));
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::string(buffer, std::end(buffer)), "6789");
}

TEST(Socket, AClosedPortIsAResetAndCostsNoDatagram)
{
    udp_peer peer;
    // The temporary peer is gone at the end of this statement, which leaves an address where
    // nobody listens.
    const xq_sockaddr closed = udp_peer{}.address();
    // Linux reports a refused datagram to a UDP socket that is connected, so the test depends on
    // this call.
    ASSERT_OK(xq_sock_connect(peer.sock(), closed));

    std::uint8_t buffer[4];
    std::size_t received = 0;
    EXPECT_OK(xq_sock_send(peer.sock(), xq::as_bytes("a"), nullptr, 0));
    EXPECT_EQ(xq_sock_recv(peer.sock(), buffer, &received, 0), XQ_OS_ECONNRESET);

    // "b" is refused too, and its error is left pending on the socket. The kernel would hand that
    // error to the next send instead of sending, yet "c" has to succeed and arrive.
    EXPECT_OK(xq_sock_send(peer.sock(), xq::as_bytes("b"), nullptr, 0));
    udp_peer opened{closed};
    EXPECT_OK(xq_sock_send(peer.sock(), xq::as_bytes("c"), nullptr, 0));
    EXPECT_EQ(opened.receive(), "c");
}

TEST(Socket, TakesItsBufferSizeAndMarking)
{
    const udp_peer peer;
    int value = 0;
    EXPECT_OK(xq_sock_set_qos_type(peer.sock(), XQ_QOS_TYPE_VIDEO));
    EXPECT_OK(xq_sock_getsockopt(peer.sock(), XQ_SOL_IP, XQ_IP_TOS, &value));
    // The marking takes the upper six bits of the TOS byte, hence the shift: 0x28 becomes 0xa0.
    EXPECT_EQ(value, 0x28 << 2);
    EXPECT_OK(xq_sock_getsockopt(peer.sock(), XQ_SOL_SOCKET, XQ_SO_PRIORITY, &value));
    EXPECT_EQ(value, 5);
    xq_qos_params only_wmm{.flags = XQ_QOS_PARAM_HAS_WMM};
    EXPECT_EQ(xq_sock_set_qos_params(peer.sock(), &only_wmm), XQ_ENOTSUP);

    unsigned size = 16384;
    // Shrunk first, so that the size reached below cannot simply be the system's default.
    EXPECT_OK(xq_sock_setsockopt(peer.sock(), XQ_SOL_SOCKET, XQ_SO_RCVBUF, 4096));
    EXPECT_OK(xq_sock_setsockopt_bufsize(peer.sock(), XQ_SO_RCVBUF, true, &size));
    EXPECT_EQ(size, 16384u);
}

TEST(File, WritesAppendsAndReads)
{
    const temp_dir directory;
    const std::string name = directory.write("file", "old content");
    xq::owned_file file;
    // The first pass has to empty the file and the second to add to it, leaving "abcabc". Lost
    // truncation or a lost append would show in the size of 6.
    for (const unsigned flags : {unsigned{XQ_O_WRONLY}, unsigned{XQ_O_WRONLY | XQ_O_APPEND}}) {
        ASSERT_OK(xq_file_open(name.c_str(), flags, file.out()));
        EXPECT_OK(xq_file_write(file.get(), xq::as_bytes("abc")));
    }
    // The handle from the last pass is still open, so the written bytes must have reached the file
    // without a close.
    EXPECT_EQ(xq_file_size(name.c_str()), 6);

    std::uint8_t buffer[10];
    std::size_t read = 0;
    ASSERT_OK(xq_file_open(name.c_str(), XQ_O_RDONLY, file.out()));
    // Four bytes before the end of "abcabc" is offset 2, so the read yields "cabc". Getting less
    // than the buffer holds is not an error.
    EXPECT_OK(xq_file_setpos(file.get(), -4, XQ_SEEK_END));
    EXPECT_OK(xq_file_read(file.get(), buffer, &read));
    EXPECT_EQ(xq::as_str({buffer, read}), "cabc");
}

TEST(File, WhatCannotBeOpenedGetsItsStatus)
{
    const temp_dir directory;
    xq_file_handle file = nullptr;
    EXPECT_EQ(xq_file_open(directory.path("missing").c_str(), XQ_O_RDONLY, &file), xq_status_from_os(ENOENT));
    // POSIX lets a directory be opened for reading, so this status cannot come from a plain open
    // alone.
    EXPECT_EQ(xq_file_open(directory.path().c_str(), XQ_O_RDONLY, &file), xq_status_from_os(EISDIR));
    EXPECT_EQ(xq_file_open(directory.path("missing").c_str(), XQ_O_APPEND, &file), XQ_EINVAL);
    EXPECT_EQ(xq_file_open(nullptr, XQ_O_RDONLY, &file), XQ_EINVAL);
    // One handle is passed to all the failing calls above, so this shows that none of them set it.
    EXPECT_FALSE(file);
    EXPECT_FALSE(xq_file_exists(directory.path("missing").c_str()));
}

} // namespace
