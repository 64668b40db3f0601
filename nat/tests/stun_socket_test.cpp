/*
 * Runs a STUN socket over loopback UDP, against a server scripted by the test or, for discovery
 * and DNS, against coturn and dnsmasq. start() makes the socket send its first binding request,
 * next_request() takes that from the server, and reply() sends an answer and polls so that the
 * callbacks can run. on_status and on_data record what they get and can destroy the socket on the
 * spot.
 */
#include <nat/tests/nat_fixture.hpp>

#include <tests/support/coturn.hpp>
#include <tests/support/dnsmasq.hpp>
#include <xqnath/stun/socket.hpp>

namespace xq::test {
namespace {

class StunSocket : public nat_test {
protected:
    using report = std::pair<xq_stun_sock_op, xq_status>;
    using reports = std::vector<report>;

    StunSocket() { cfg.bound_addr = loopback(0); }

    void open()
    {
        const xq_stun_sock_cb callbacks{.on_rx_data = on_data, .on_status = on_status};
        ASSERT_OK(xq_stun_sock_create(config, nullptr, XQ_AF_INET, callbacks, &cfg, this, sock.out()));
    }

    void start()
    {
        open();
        ASSERT_OK(xq_stun_sock_start(sock.get(), "127.0.0.1", server.port(), nullptr));
    }

    const xq_stun_msg &next_request() { return decoded(server.receive().value_or("")); }

    void reply(const std::string &packet)
    {
        // The destination comes from server.source(), so a test takes a packet from the server
        // before it replies.
        server.send(server.source(), packet);
        poll();
    }

    void answer(std::uint16_t mapped_port)
    {
        reply(response_to(next_request()).address(XQ_STUN_ATTR_MAPPED_ADDRESS, address("192.0.2.1", mapped_port)));
    }

    xq_stun_sock_info info()
    {
        xq_stun_sock_info result;
        EXPECT_OK(xq_stun_sock_get_info(sock.get(), &result));
        return result;
    }

    static StunSocket &self(xq_stun_sock *of) { return *static_cast<StunSocket *>(xq_stun_sock_get_user_data(of)); }

    static void on_data(xq_stun_sock *of, mutable_bytes packet, const xq_sockaddr &)
    {
        self(of).received.emplace_back(as_str(packet));
        if (self(of).destroy_in_callback)
            self(of).sock.reset();
    }

    static bool on_status(xq_stun_sock *of, xq_stun_sock_op op, xq_status status)
    {
        // Looked up once, before reset(), because of is gone afterwards and the return value still
        // has to be read. Returning false ends the keep-alive.
        StunSocket &test = self(of);
        test.statuses.emplace_back(op, status);
        if (test.destroy_in_callback)
            test.sock.reset();
        return test.wants_keep_alive;
    }

    steered_random no_duplicates;
    udp_peer server;
    xq_stun_sock_cfg cfg;
    owned<xq_stun_sock, xq_stun_sock_destroy> sock;
    bool wants_keep_alive = true;
    bool destroy_in_callback = false;
    reports statuses;
    std::vector<std::string> received;
};

TEST_F(StunSocket, LearnsItsAddressFromARealServerFoundBySrv)
{
    const coturn stun{{.port = 4000}};
    const dnsmasq dns{{dnsmasq::srv("_stun._udp.example.test", "stun.example.test", stun.port()),
                       dnsmasq::host("stun.example.test", stun.host())}};
    cfg.bound_addr = loopback(20000);
    cfg.port_range = 50;
    open();
    // The server listens on 4000, which the socket learns from the SRV record and not from the
    // port passed here.
    ASSERT_OK(xq_stun_sock_start(sock.get(), "example.test", XQ_STUN_PORT, use_resolver()));

    ASSERT_TRUE(poll_until([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (reports{{XQ_STUN_SOCK_BINDING_OP, XQ_SUCCESS}}));
    EXPECT_EQ(info().server_addr, stun.address());
    EXPECT_EQ(info().mapped_addr, info().aliases.front());
    // A base of 20000 with a range of 50 allows 20000 to 20050, which is 20025 plus or minus 25.
    EXPECT_NEAR(xq_sockaddr_get_port(info().mapped_addr), 20025, 25);
}

TEST_F(StunSocket, KeepsAliveThroughFailuresAndChangesForAsLongAsItIsWanted)
{
    start();
    answer(1000);
    jump(14999ms);
    EXPECT_FALSE(server.receive(0ms));
    jump(1ms);
    answer(1000);
    jump(15s);
    // An answer without a mapped address is reported as a failure, but the next keep-alive still
    // comes 15 s later.
    reply(response_to(next_request()));
    jump(15s);
    // The new port is reported as an address change, and as that callback returns false, the next
    // 60 s stay silent.
    wants_keep_alive = false;
    answer(2000);
    jump(60s);

    EXPECT_FALSE(server.receive(0ms));
    EXPECT_EQ(statuses, (reports{{XQ_STUN_SOCK_BINDING_OP, XQ_SUCCESS},
                                 {XQ_STUN_SOCK_KEEP_ALIVE_OP, XQ_SUCCESS},
                                 {XQ_STUN_SOCK_KEEP_ALIVE_OP, XQNATH_ESTUNNOMAPPEDADDR},
                                 {XQ_STUN_SOCK_MAPPED_ADDR_CHANGE, XQ_SUCCESS}}));
    EXPECT_EQ(info().mapped_addr, address("192.0.2.1", 2000));
}

TEST_F(StunSocket, AllButItsOwnResponsesGoToTheOwner)
{
    start();
    const std::string own_request = *server.receive();
    // The socket's own request echoed back and a success response to a transaction it never
    // started both look like its traffic, yet belong to the owner.
    const std::vector<std::string> others{"media", own_request,
                                          message(XQ_STUN_BINDING_METHOD | XQ_STUN_SUCCESS_RESPONSE_CLASS)};
    // One byte over the limit: this packet is dropped, and those after it still arrive.
    reply(std::string(cfg.max_pkt_size + 1, 'x'));
    for (const std::string &packet : others)
        reply(packet);
    EXPECT_EQ(received, others);
    EXPECT_EQ(statuses, reports{});
}

TEST_F(StunSocket, ItMayBeDestroyedFromEitherCallback)
{
    destroy_in_callback = true;
    start();
    answer(1000);
    EXPECT_FALSE(sock);

    start();
    next_request();
    // Only reply() polls, so both packets are waiting by then. The first destroys the socket, and
    // the second must not be delivered.
    server.send(server.source(), "first");
    reply("second");
    EXPECT_EQ(received, std::vector{"first"s});

    open();
    // The failure reaches on_status, which destroys the socket while this call is still running;
    // it must still return an error.
    EXPECT_NE(xq_stun_sock_start(sock.get(), "192.0.2.1", XQ_STUN_PORT, nullptr), XQ_SUCCESS) << "there is no route";
    EXPECT_FALSE(sock);
}

TEST_F(StunSocket, ADnsFailureIsReportedOnlyToASocketThatIsStillThere)
{
    const dnsmasq dns{{}};
    xq_dns_resolver *resolver = use_resolver();
    // The second open() replaces the first socket during its lookup, so the single report expected
    // below is the second one's.
    for (int i = 0; i < 2; ++i) {
        open();
        ASSERT_OK(xq_stun_sock_start(sock.get(), "missing.example.test", XQ_STUN_PORT, resolver));
    }
    ASSERT_TRUE(poll_until([&] { return !statuses.empty(); }));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, XQ_STUN_SOCK_DNS_OP);
    EXPECT_NE(statuses[0].second, XQ_SUCCESS);
}

} // namespace
} // namespace xq::test
