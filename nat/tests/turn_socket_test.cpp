// The TURN socket against coturn, and against servers that misbehave.
#include <nat/tests/nat_fixture.hpp>

#include <tests/support/coturn.hpp>
#include <tests/support/dnsmasq.hpp>
#include <xqnath/turn/framing.hpp>
#include <xqnath/turn/socket.hpp>

namespace xq::test {
namespace {

// Runs one socket at a time over the transport the suite is instantiated with. The callbacks copy
// each report into the fixture, so a test polls these fields and can still read the outcome after
// the socket is gone.
class TurnSocket : public nat_test, public testing::WithParamInterface<xq_turn_tp_type> {
protected:
    // Clears the user data first, so that the reports made during the destroy find no fixture and
    // return before they touch a half-destroyed one.
    ~TurnSocket() override
    {
        if (sock) {
            xq_turn_sock_set_user_data(sock, nullptr);
            xq_turn_sock_destroy(sock);
        }
    }

    xq_status allocate(xq_str server, std::uint16_t port, xq_str password = coturn::password,
                       xq_dns_resolver *resolver = nullptr)
    {
        // Without the reset, a repeated call in one test would let reaches() succeed on the final
        // state of the previous socket.
        latest = {};
        XQ_TRY(xq_turn_sock_create(config, XQ_AF_INET, GetParam(), {on_data, on_state}, &cfg, this, &sock));
        const xq_stun_auth_cred cred = password_credential("*", coturn::user, password);
        return xq_turn_sock_alloc(sock, server, port, resolver, &cred, nullptr);
    }

    // Stops waiting at the wanted state or any later one, then demands the exact state. A socket
    // that goes to Destroying while a test waits for Ready thus fails at once and not after the
    // full time-out. This relies on the states being numbered in the order they are passed
    // through.
    [[nodiscard]] bool reaches(xq_turn_state state)
    {
        return poll_until([&] { return latest.state >= state; }) && latest.state == state;
    }

    /// Until the permission has been granted, the server drops what is sent.
    void permit_peer()
    {
        ASSERT_OK(xq_turn_sock_set_perm(sock, std::array{peer.address()}, XQ_TURN_PERM_RENEW));
        ASSERT_TRUE(poll_until([&] { return log.contains("CreatePermission success response"); }));
    }

    void bind_channel()
    {
        ASSERT_OK(xq_turn_sock_bind_channel(sock, peer.address()));
        ASSERT_TRUE(poll_until([&] { return log.contains("ChannelBind success response"); }));
    }

    // Sends through the relay and back. The peer must see the relayed address as the source, and
    // answers to that. A failed ASSERT leaves only this function, so a caller that loops has to
    // check HasFailure itself.
    void expect_echo(const std::string &payload)
    {
        ASSERT_OK(xq_turn_sock_sendto(sock, as_bytes(payload), peer.address()));
        ASSERT_TRUE(poll_until([&] { return peer.receive(0ms) == payload; }));
        EXPECT_EQ(peer.source(), latest.relay_addr);
        // An equal payload from an earlier echo would otherwise end the wait before the answer is
        // there.
        received.clear();
        peer.send(peer.source(), payload);
        ASSERT_TRUE(poll_until([&] { return received == payload; }));
    }

    // Null once the destructor has cleared the user data, so both callbacks test for it.
    static TurnSocket *self(xq_turn_sock *of) { return static_cast<TurnSocket *>(xq_turn_sock_get_user_data(of)); }

    static void on_data(xq_turn_sock *of, mutable_bytes data, const xq_sockaddr &from)
    {
        if (TurnSocket *test = self(of)) {
            EXPECT_EQ(from, test->peer.address());
            test->received = as_str(data);
        }
    }

    // Keeps the fixture in step with the socket. The snapshot is taken while the socket can still
    // be asked, and it outlives the socket.
    static void on_state(xq_turn_sock *of, xq_turn_state, xq_turn_state state)
    {
        TurnSocket *test = self(of);
        if (!test)
            return;
        xq_turn_sock_get_info(of, &test->latest);
        // From here on the socket ends by itself. A null pointer keeps the destructor from
        // destroying it again and is what several tests wait for.
        if (state == XQ_TURN_STATE_DESTROYING)
            test->sock = nullptr;
        // Comes last: should the destroy report a later state from within, an older snapshot must
        // not overwrite the newer one.
        if (state == test->destroy_in)
            xq_turn_sock_destroy(of);
    }

    log_capture log;
    udp_peer peer;
    // Read at each allocate(), so a test changes it before that call.
    xq_turn_sock_cfg cfg;
    xq_turn_sock *sock = nullptr;
    // As of the last state report, not live; what changes between reports has to be asked of the
    // socket.
    xq_turn_session_info latest;
    // Empty for most tests, and then equal to no state.
    std::optional<xq_turn_state> destroy_in;
    std::string received;
};

TEST_P(TurnSocket, RelaysByIndicationAndByChannelAndDeallocates)
{
    coturn server;
    ASSERT_OK(allocate(server.host(), server.port()));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_READY));
    // Lengths 1 to 4 leave every remainder modulo four, so the padding to four bytes that STUN
    // attributes need, and ChannelData over TCP too, takes each size from 0 to 3. 161 and 1399
    // repeat the remainders 1 and 3 with larger packets.
    const auto echo_odd_lengths = [&](char fill) {
        for (const std::size_t length : {1, 2, 3, 4, 161, 1399})
            expect_echo(std::string(length, fill));
    };

    permit_peer();
    echo_odd_lengths('i');
    EXPECT_TRUE(log.contains("Data indication"));

    bind_channel();
    // The indications of the first half would otherwise still be in the log when their absence is
    // checked below.
    log.clear();
    echo_odd_lengths('c');
    EXPECT_FALSE(log.contains("Data indication"));

    // One byte more than the configured maximum. The echo that follows shows that the socket keeps
    // receiving, and over TCP that it still finds the start of the next frame.
    peer.send(latest.relay_addr, std::string(cfg.max_pkt_size + 1, 'x'));
    expect_echo("after one that did not fit");

    xq_turn_sock_destroy(sock);
    ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING));
    EXPECT_OK(latest.last_status);
    // A Refresh with lifetime 0 is how TURN deletes an allocation. The server is another process,
    // so its output has to be awaited.
    EXPECT_TRUE(server.server().await_output("lifetime=0"));
}

TEST_P(TurnSocket, RefreshesEverythingAtOnceThroughAStaleNonce)
{
    const steered_random every_datagram_twice{{0}};
    // The nonce lives for one second, so requests that are sent later are answered with a stale
    // nonce error and must be repeated with the new one.
    const coturn server{{.arguments = {"--stale-nonce=1"}}};
    ASSERT_OK(allocate(server.host(), server.port()));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_READY));
    bind_channel();

    // Asks the socket itself, since a refresh changes no state and so leaves the last snapshot as
    // it was.
    const auto refreshed = [&] {
        xq_turn_session_info info;
        return sock && xq_turn_sock_get_info(sock, &info) == XQ_SUCCESS && info.lifetime > 0s;
    };
    // The nonce ages in real time. Each echo follows the answers to all that was sent before it.
    int round = 0;
    // The log is cleared in each round, so both retries must fall into the same one: two different
    // requests have met the stale nonce together. The loop also ends on a failure, which a
    // helper's ASSERT would not bring about.
    ASSERT_TRUE(wait_until([&] {
        log.clear();
        jump(600s);
        EXPECT_TRUE(poll_until(refreshed));
        // The round number makes each payload unique, so a late copy from an earlier round cannot
        // pass for this one.
        expect_echo("round " + std::to_string(++round));
        return HasFailure() || log.count("Retrying request with new authentication") >= 2;
    }));
    expect_echo("still there");
    EXPECT_FALSE(log.contains("ChannelBind failed"));
    EXPECT_EQ(latest.state, XQ_TURN_STATE_READY);
}

TEST_P(TurnSocket, AWrongPasswordEndsWithUnauthorized)
{
    const coturn server;
    ASSERT_OK(allocate(server.host(), server.port(), "wrong"));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING));
    // The server's STUN error code, 401, on top of 370000.
    EXPECT_EQ(latest.last_status, 370401);
}

TEST_P(TurnSocket, TheNextServerOfTheSrvRecordIsTriedAfterARefusal)
{
    // This server runs and answers, but refuses to allocate UDP relays, so the socket meets an
    // error response and not silence.
    const coturn refusing{{.hosts = {"127.0.0.1"}, .port = 4000, .arguments = {"--no-udp-relay"}}};
    const coturn willing{{.hosts = {"127.0.0.1"}, .port = 5000}};
    const std::string service = GetParam() == XQ_TURN_TP_UDP ? "_turn._udp.example.test" : "_turn._tcp.example.test";
    const dnsmasq dns{{dnsmasq::srv(service, "turn.example.test", refusing.port(), 1),
                       dnsmasq::srv(service, "turn.example.test", willing.port(), 2),
                       dnsmasq::host("turn.example.test", "127.0.0.1")}};
    xq_dns_resolver *resolver = use_resolver();

    // The call itself succeeds, as the look-up's failure is only known later and arrives as a
    // state report.
    ASSERT_OK(allocate("missing.example.test", 0, coturn::password, resolver));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING));
    EXPECT_NE(latest.last_status, XQ_SUCCESS);

    ASSERT_OK(allocate("example.test", 0, coturn::password, resolver));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_READY));
    EXPECT_EQ(latest.server, willing.address());
    // The first server's refusal must not linger in the status once the second has accepted.
    EXPECT_OK(latest.last_status);
}

TEST_P(TurnSocket, AnUnreachableServerOfTheSrvRecordGivesWayToTheNext)
{
    // Nothing listens on the first port: over TCP the connect is refused, over UDP the Allocate times out.
    constexpr std::uint16_t unreachable = 4001;
    const coturn willing{{.hosts = {"127.0.0.1"}, .port = 5000}};
    const std::string service = GetParam() == XQ_TURN_TP_UDP ? "_turn._udp." : "_turn._tcp.";
    const dnsmasq dns{{dnsmasq::srv(service + "example.test", "turn.example.test", unreachable, 1),
                       dnsmasq::srv(service + "example.test", "turn.example.test", willing.port(), 2),
                       dnsmasq::srv(service + "dead.example.test", "turn.example.test", unreachable, 1),
                       dnsmasq::srv(service + "dead.example.test", "turn.example.test", unreachable + 1, 2),
                       dnsmasq::host("turn.example.test", "127.0.0.1")}};
    xq_dns_resolver *resolver = use_resolver();
    const xq_status refused = GetParam() == XQ_TURN_TP_UDP ? XQNATH_ESTUNTIMEDOUT : xq_status_from_os(ECONNREFUSED);

    // Look-ups and connects take real time, an Allocate's time-out steered time. Over TCP the next server may have
    // answered the Allocate within the same poll, so the state may be past Allocating when first seen.
    const auto comes_to = [&](const std::function<bool()> &condition) {
        return poll_until([&] { return !sock || latest.state >= XQ_TURN_STATE_ALLOCATING; }) &&
               pass_until([&] { return !sock || condition(); }, 120s) && condition();
    };

    ASSERT_OK(allocate("dead.example.test", 0, coturn::password, resolver));
    ASSERT_TRUE(comes_to([&] { return !sock; }));
    // Two servers allow one move, from port 4001 to 4002; after that the last failure becomes the
    // reason for the end.
    EXPECT_EQ(log.count("Trying next server"), 1u);
    EXPECT_EQ(latest.last_status, refused);

    // The line from the run before would satisfy the wait below at once.
    log.clear();
    ASSERT_OK(allocate("example.test", 0, coturn::password, resolver));
    ASSERT_TRUE(comes_to([&] { return log.contains("Trying next server"); }));
    ASSERT_TRUE(reaches(XQ_TURN_STATE_READY));
    EXPECT_EQ(latest.server, willing.address());
}

TEST_P(TurnSocket, ItMayBeDestroyedFromTheReportOfAnyState)
{
    const coturn server;
    for (const xq_turn_state state :
         {XQ_TURN_STATE_RESOLVING, XQ_TURN_STATE_RESOLVED, XQ_TURN_STATE_ALLOCATING, XQ_TURN_STATE_READY}) {
        destroy_in = state;
        // The result is ignored, because a destroy from an early report may happen before the call
        // returns and make it fail.
        static_cast<void>(allocate(server.host(), server.port()));
        ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING)) << xq_turn_state_name(state);
    }
    // A wrong password leads through these two states without a destroy by the test. In the
    // second, the destroy meets a socket that is already being destroyed.
    for (const xq_turn_state state : {XQ_TURN_STATE_DEALLOCATED, XQ_TURN_STATE_DESTROYING}) {
        destroy_in = state;
        ASSERT_OK(allocate(server.host(), server.port(), "wrong"));
        ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING));
    }
}

TEST_P(TurnSocket, ASocketThatGetsNowhereEndsWithTheReason)
{
    // Waits for the pointer to be cleared, while steered time passes for the retransmissions, and
    // returns the status that was saved by the final report.
    const auto cause_of_end = [&](xq_str server) {
        EXPECT_OK(allocate(server, 9));
        EXPECT_TRUE(pass_until([&] { return !sock; }));
        return latest.last_status;
    };
    EXPECT_EQ(cause_of_end("127.0.0.1"),
              GetParam() == XQ_TURN_TP_UDP ? XQNATH_ESTUNTIMEDOUT : xq_status_from_os(ECONNREFUSED));
    // An address reserved for documentation, to which the test environment has no route.
    EXPECT_EQ(cause_of_end("192.0.2.1"), xq_status_from_os(ENETUNREACH));

    // The port is taken for both protocols, so the same check serves either parameter.
    const udp_peer udp_taken{7000};
    const tcp_listener tcp_taken{7000};
    cfg.bound_addr = loopback(7000);
    EXPECT_EQ(cause_of_end("127.0.0.1"), XQ_OS_EADDRINUSE);
}

// The aliases below name the same class, but googletest instantiates by suite name, so their tests
// run over one transport only.
INSTANTIATE_TEST_SUITE_P(UdpAndTcp, TurnSocket, testing::Values(XQ_TURN_TP_UDP, XQ_TURN_TP_TCP));

using TurnSocketOverUdp = TurnSocket;

TEST_P(TurnSocketOverUdp, AnAllocateThatCannotBeSentIsNotTriedForEver)
{
    // The rule below drops all outgoing packets, which must not hit the host's own network.
    if (!isolated())
        GTEST_SKIP() << "needs a network namespace";
    ASSERT_EQ(run({"nft", "table ip firewall { chain out { type filter hook output priority 0; drop; }; }"}).status, 0);
    ASSERT_OK(allocate("127.0.0.1", 9));
    // There is no wait: the failed send has already ended the session when the call returns,
    // though the call reports success.
    EXPECT_EQ(latest.last_status, xq_status_from_os(EPERM));
}

INSTANTIATE_TEST_SUITE_P(Udp, TurnSocketOverUdp, testing::Values(XQ_TURN_TP_UDP));

using TurnSocketOverTcp = TurnSocket;

// The server is played by the test, which decides when to read. While it does not, the
// connection's buffers fill up and the socket has to refuse packets.
TEST_P(TurnSocketOverTcp, ACongestedConnectionDropsWholePacketsAndAClosedOneEndsTheSession)
{
    tcp_listener listener;
    ASSERT_OK(allocate("127.0.0.1", xq_sockaddr_get_port(listener.address())));
    tcp_peer server = *listener.accept();
    ASSERT_TRUE(reaches(XQ_TURN_STATE_ALLOCATING));
    // Answers the first Allocate with success and no challenge for credentials.
    server.send(response_to(decoded(*server.receive()))
                    .u32(XQ_STUN_ATTR_LIFETIME, 600)
                    .address(XQ_STUN_ATTR_XOR_RELAYED_ADDRESS, loopback(1))
                    .wire());
    ASSERT_TRUE(reaches(XQ_TURN_STATE_READY));

    std::size_t accepted = 0;
    // The fill character identifies the packet, and the odd length of 2001 makes padding
    // necessary.
    const auto payload = [](std::size_t index) { return std::string(2001, static_cast<char>(index)); };
    // Counts before the result is known, which is right for XQ_EPENDING too: that packet was taken
    // and arrives later.
    const auto send_next = [&] { return xq_turn_sock_sendto(sock, as_bytes(payload(accepted++)), peer.address()); };
    xq_status status = XQ_SUCCESS;
    while (status == XQ_SUCCESS)
        status = send_next();
    ASSERT_EQ(status, XQ_EPENDING);
    // Not counted. Had any part of it been sent, the comparison of payloads or the framing below
    // would fail.
    EXPECT_EQ(xq_turn_sock_sendto(sock, as_bytes("dropped"), peer.address()), XQ_EBUSY);

    std::string stream;
    std::size_t arrived = 0;
    xqnath::stream_framer framer{cfg.max_pkt_size};
    // Cuts whole frames from what has arrived and compares them in order. Messages other than
    // indications are passed over.
    const auto all_arrived = [&] {
        stream += server.receive(0ms).value_or("");
        mutable_bytes unread = as_mutable_bytes(stream);
        for (bytes frame; !(frame = framer.next(&unread)).empty();)
            if (const xq_stun_msg &msg = decoded(std::string{as_str(frame)}); msg.is_indication()) {
                EXPECT_EQ(text_of(msg, XQ_STUN_ATTR_DATA), payload(arrived++));
            }
        // Keeps the incomplete frame at the end for the next poll: of 5000 bytes with 1300 unread,
        // the first 3700 go.
        stream.erase(0, stream.size() - unread.size());
        return arrived == accepted;
    };
    ASSERT_TRUE(poll_until(all_arrived));
    // Once the backlog has drained, the socket must accept packets again.
    EXPECT_OK(send_next());
    ASSERT_TRUE(poll_until(all_arrived));

    server.close();
    ASSERT_TRUE(reaches(XQ_TURN_STATE_DESTROYING));
    EXPECT_EQ(latest.last_status, XQ_EEOF);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TurnSocketOverTcp, testing::Values(XQ_TURN_TP_TCP));

} // namespace
} // namespace xq::test
