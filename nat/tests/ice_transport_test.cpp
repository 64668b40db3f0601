// ICE stream transports on real sockets: with each other, with coturn, and behind real NATs.
#include <nat/tests/nat_fixture.hpp>

#include <tests/support/allocation_counter.hpp>
#include <tests/support/coturn.hpp>
#include <tests/support/dnsmasq.hpp>
#include <tests/support/network_lab.hpp>
#include <xq/lock_guard.hpp>
#include <xqnath/ice/stream_transport.hpp>

#include <atomic>
#include <thread>

namespace xq::test {
namespace {

/// A transport and what it has reported.
class ice_agent {
public:
    // The results are reset first because gathering may finish, and report, before the create call
    // returns. XQ_EPENDING means not reported yet, and on_complete relies on finding it there.
    xq_status create(const xq_ice_strans_cfg &cfg, unsigned comp_count = 2)
    {
        for (auto &result : results)
            result = XQ_EPENDING;
        return xq_ice_strans_create(nullptr, cfg, comp_count, this, {on_data, on_complete}, transport.out());
    }

    xq_ice_strans *get() const { return transport.get(); }
    xq_status gathering() const { return results[XQ_ICE_STRANS_OP_INIT]; }
    xq_status negotiation() const { return results[XQ_ICE_STRANS_OP_NEGOTIATION]; }
    bool gathered() const { return gathering() != XQ_EPENDING; }

    xq_ice_sess_cand default_cand(unsigned comp_id = 1) const
    {
        xq_ice_sess_cand cand;
        EXPECT_OK(xq_ice_strans_get_def_cand(get(), comp_id, &cand));
        return cand;
    }

    // The candidates of the running components in one list, as the peer's start_with() wants them.
    // After a negotiation with a smaller peer this may be fewer components than were created.
    std::vector<xq_ice_sess_cand> cands() const
    {
        std::vector<xq_ice_sess_cand> all;
        for (unsigned comp_id = 1; comp_id <= xq_ice_strans_get_running_comp_cnt(get()); ++comp_id) {
            std::array<xq_ice_sess_cand, XQ_ICE_ST_MAX_CAND> some;
            std::size_t count = 0;
            EXPECT_OK(xq_ice_strans_enum_cands(get(), comp_id, some, &count));
            all.insert(all.end(), some.begin(), some.begin() + count);
        }
        return all;
    }

    // Stands in for signalling by reading the peer directly, so the peer must have finished
    // gathering and had its ICE session made. The result goes back to pending before the start, so
    // that a report made during the call is kept.
    xq_status start_with(const ice_agent &peer)
    {
        xq_ice_credentials theirs;
        XQ_TRY(xq_ice_strans_get_ufrag_pwd(peer.get(), &theirs, nullptr));
        results[XQ_ICE_STRANS_OP_NEGOTIATION] = XQ_EPENDING;
        return xq_ice_strans_start_ice(get(), theirs, peer.cands());
    }

    // Without a destination the negotiated pair decides where the packet goes; before ICE has run
    // the caller names one.
    xq_status send(unsigned comp_id, const xq_sockaddr &destination = {})
    {
        return xq_ice_strans_sendto(get(), comp_id, as_bytes(payload), destination);
    }

    // The first byte has its top bits set to 10, which neither STUN nor TURN channel data can
    // begin with, so it cannot be taken for either. The 22 bytes are no multiple of 4, so channel
    // data over TCP needs two bytes of padding.
    static constexpr xq_str payload = "\x80 media of odd length.";

    owned<xq_ice_strans, xq_ice_strans_destroy> transport;
    /// By operation.
    std::array<std::atomic<xq_status>, 3> results;
    /// By component.
    std::array<std::atomic<int>, XQ_ICE_MAX_COMP + 1> packets{};
    std::optional<xq_ice_strans_op> destroy_on;
    bool destroy_on_data = false;

private:
    static ice_agent &self(xq_ice_strans *of) { return *static_cast<ice_agent *>(xq_ice_strans_get_user_data(of)); }

    // Packets other than the payload are not counted but still trigger the destruction, which
    // comes last: `of` must not be used after the reset.
    static void on_data(xq_ice_strans *of, unsigned comp_id, mutable_bytes packet, const xq_sockaddr &)
    {
        if (as_str(packet) == payload)
            ++self(of).packets[comp_id];
        if (self(of).destroy_on_data)
            self(of).transport.reset();
    }

    static void on_complete(xq_ice_strans *of, xq_ice_strans_op op, xq_status status)
    {
        // The exchange stores the status and checks in one step that the operation was still
        // pending. A second report would find the first one's status.
        EXPECT_EQ(self(of).results[op].exchange(status), XQ_EPENDING) << "reported twice: " << op;
        if (self(of).destroy_on == op)
            self(of).transport.reset();
    }
};

class IceTransport : public nat_test {
protected:
    explicit IceTransport(steered_clock::mode clock_mode = steered_clock::running) : nat_test{clock_mode}
    {
        cfg.stun_cfg = config;
        // Keeps the tests off the machine's real interfaces. Loopback addresses are no candidates
        // unless they are allowed explicitly.
        cfg.stun.sock_cfg.bound_addr = loopback(0);
        cfg.stun.allow_loopback = true;
    }

    void use_stun(xq_str host, std::uint16_t port = XQ_STUN_PORT)
    {
        cfg.stun.server = host;
        cfg.stun.port = port;
    }

    void use_turn(xq_str host, std::uint16_t port = XQ_STUN_PORT)
    {
        cfg.turn.server = host;
        cfg.turn.port = port;
        // The longer timeout stays set for later transports of the test. 16 times 500 ms gives a
        // request over TCP 8 s.
        cfg.turn.auth_cred = password_credential("*", coturn::user, coturn::password);
        // Over TCP a request has 16 times this, in real time.
        cfg.stun_cfg.rto = 500ms;
    }

    void create_both()
    {
        ASSERT_OK(alice.create(cfg));
        ASSERT_OK(bob.create(cfg));
    }

    // The order matters: both sides must have gathered and have a session before either starts,
    // since each start reads the other's credentials and candidates.
    void start_both(xq_ice_sess_role alices = XQ_ICE_SESS_ROLE_CONTROLLING,
                    xq_ice_sess_role bobs = XQ_ICE_SESS_ROLE_CONTROLLED)
    {
        ASSERT_TRUE(poll_until([&] { return alice.gathered() && bob.gathered(); }));
        ASSERT_OK(alice.gathering());
        ASSERT_OK(bob.gathering());
        ASSERT_OK(xq_ice_strans_init_ice(alice.get(), alices));
        ASSERT_OK(xq_ice_strans_init_ice(bob.get(), bobs));
        ASSERT_OK(alice.start_with(bob));
        ASSERT_OK(bob.start_with(alice));
    }

    // True after a failure as well; callers look at the statuses themselves.
    bool negotiated() const { return alice.negotiation() != XQ_EPENDING && bob.negotiation() != XQ_EPENDING; }

    void expect_connection(unsigned comp_count = 2)
    {
        ASSERT_TRUE(poll_until([&] { return negotiated(); }));
        ASSERT_OK(alice.negotiation());
        ASSERT_OK(bob.negotiation());
        for (unsigned comp_id = 1; comp_id <= comp_count; ++comp_id) {
            // Zeroed before sending, so that packets counted in an earlier round cannot satisfy
            // the wait.
            alice.packets[comp_id] = bob.packets[comp_id] = 0;
            EXPECT_OK(alice.send(comp_id));
            EXPECT_OK(bob.send(comp_id));
            EXPECT_TRUE(poll_until([&] { return alice.packets[comp_id] && bob.packets[comp_id]; }));
        }
    }

    log_capture log;
    xq_ice_strans_cfg cfg;
    ice_agent alice;
    ice_agent bob;
};

TEST_F(IceTransport, ConnectsWithEitherNominationAndFromAnyRoles)
{
    // Six runs. When both sides claim the same role, the conflict has to be settled during the
    // checks, hence the comparison at the end that the roles differ.
    for (const bool aggressive : {true, false})
        for (const auto &[alices, bobs] : {std::pair{XQ_ICE_SESS_ROLE_CONTROLLING, XQ_ICE_SESS_ROLE_CONTROLLED},
                                           {XQ_ICE_SESS_ROLE_CONTROLLING, XQ_ICE_SESS_ROLE_CONTROLLING},
                                           {XQ_ICE_SESS_ROLE_CONTROLLED, XQ_ICE_SESS_ROLE_CONTROLLED}}) {
            cfg.options.aggressive = aggressive;
            create_both();
            start_both(alices, bobs);
            expect_connection();
            EXPECT_NE(xq_ice_strans_get_role(alice.get()), xq_ice_strans_get_role(bob.get()));
        }
}

TEST_F(IceTransport, GoesThroughItsStatesAndCanStartAgain)
{
    const auto state = [&] { return std::string{xq_ice_strans_state_name(xq_ice_strans_get_state(alice.get()))}; };
    create_both();
    // Nothing has been polled yet: with host candidates alone, gathering completes within the
    // create call.
    EXPECT_OK(alice.gathering());
    EXPECT_EQ(state(), "Candidate Gathering Complete");
    // The transport has two components, so 3 is out of range.
    EXPECT_EQ(alice.send(3), XQ_EINVAL);
    EXPECT_OK(alice.send(2, bob.default_cand(2).addr));
    EXPECT_TRUE(poll_until([&] { return bob.packets[2] > 0; })) << "without ICE";

    // The second round reuses the same transports and candidates. Stopping ICE removes just the
    // session, and start_both() makes a new one with a new negotiation result.
    for (int round = 0; round < 2; ++round) {
        start_both();
        EXPECT_EQ(state(), "Negotiation In Progress");
        EXPECT_TRUE(xq_ice_strans_sess_is_running(alice.get()));
        expect_connection();
        EXPECT_EQ(state(), "Negotiation Success");
        EXPECT_TRUE(xq_ice_strans_sess_is_complete(alice.get()));

        xq_ice_strans_stop_ice(alice.get());
        xq_ice_strans_stop_ice(bob.get());
        EXPECT_FALSE(xq_ice_strans_has_sess(alice.get()));
    }
}

TEST_F(IceTransport, WithoutANatTheReflexiveCandidateGoes)
{
    const coturn server;
    use_stun(server.host());
    create_both();
    start_both();
    // The server sees the host address itself, so the reflexive candidate would be a duplicate.
    // What remains is one host candidate for each of the two components.
    EXPECT_EQ(alice.cands().size(), 2u);
    EXPECT_EQ(alice.default_cand().type, XQ_ICE_CAND_TYPE_HOST);
}

TEST_F(IceTransport, ARelayAloneReachesAPeerWithOneComponentAndMediaAllocatesNothing)
{
    const coturn server;
    // Bob is created while the configuration still allows host candidates and names no server. The
    // changes that follow are for Alice, who is to have nothing but a relay.
    ASSERT_OK(bob.create(cfg, 1));
    cfg.stun.max_host_cands = 0;
    EXPECT_EQ(alice.create(cfg), XQ_EINVAL) << "no candidates at all";
    use_turn(server.host());
    ASSERT_OK(alice.create(cfg, 2));

    start_both();
    expect_connection(1);
    EXPECT_EQ(xq_ice_strans_get_running_comp_cnt(alice.get()), 1u);
    // Until the channel is bound, packets travel in another form, and the binding itself is work
    // that must not fall into the counted stretch.
    ASSERT_TRUE(poll_until([&] { return log.contains("ChannelBind success response"); }));

    // Alice's packets go through her channel, and Bob's straight from his socket.
    const allocation_counter allocations;
    // 500 round trips, so that even an occasional allocation would show. A failure ends the loop
    // early instead of being repeated.
    for (int round = 0; round < 500 && !HasFailure(); ++round) {
        alice.packets[1] = bob.packets[1] = 0;
        EXPECT_EQ(alice.send(1), XQ_SUCCESS);
        EXPECT_EQ(bob.send(1), XQ_SUCCESS);
        while (!alice.packets[1] || !bob.packets[1]) {
            // Bounds the wait, as a lost packet would otherwise keep the loop going for good. The
            // loop polls sockets and not timers, which keeps refreshes and keep-alives out of the
            // count.
            ASSERT_LT(clock.elapsed(), 3 * patience);
            xq_ioqueue_poll(sockets.get(), 10ms);
        }
    }
    EXPECT_EQ(allocations.count(), 0u);
}

TEST_F(IceTransport, AFailedStunServerEndsGatheringOneWayOrTheOther)
{
    const dnsmasq dns{{}};
    cfg.resolver = use_resolver();
    // The name fails twice, from the cache the second time and so before the transport has been made.
    for (const char *server : {"127.0.0.1", "missing.example.test", "missing.example.test"}) {
        use_stun(server, 9);
        for (const bool ignore : {false, true}) {
            cfg.stun.ignore_stun_error = ignore;
            // Creation succeeds even when gathering is bound to fail: the error comes through the
            // callback. Alice is the one who reports it, and Bob ignores it and goes on with host
            // candidates.
            ASSERT_OK((ignore ? bob : alice).create(cfg));
        }
        const auto both_gathered = [&] { return alice.gathered() && bob.gathered(); };
        // For the address the request must time out, so the clock is moved along. For the name a
        // real DNS server has to answer, which takes polling in real time.
        ASSERT_TRUE(is_digit(server[0]) ? pass_until(both_gathered) : poll_until(both_gathered));
        EXPECT_NE(alice.gathering(), XQ_SUCCESS);
        EXPECT_OK(bob.gathering());
        EXPECT_EQ(bob.default_cand().type, XQ_ICE_CAND_TYPE_HOST);
    }
}

TEST_F(IceTransport, ItMayBeDestroyedFromEachCallback)
{
    const coturn server;
    use_turn(server.host());
    for (const xq_ice_strans_op op : {XQ_ICE_STRANS_OP_INIT, XQ_ICE_STRANS_OP_NEGOTIATION}) {
        alice.destroy_on = op;
        create_both();
        // When the operation is gathering, Alice is gone before there is anything to negotiate.
        if (op == XQ_ICE_STRANS_OP_NEGOTIATION)
            start_both();
        EXPECT_TRUE(poll_until([&] { return !alice.transport; }));
    }

    alice.destroy_on.reset();
    alice.destroy_on_data = true;
    for (const bool through_relay : {true, false}) {
        use_turn(through_relay ? server.host() : xq_str{});
        ASSERT_OK(alice.create(cfg));
        ASSERT_TRUE(poll_until([&] { return alice.gathered(); }));
        udp_peer peer;
        // Tried repeatedly, since a send may not succeed at once and a packet may get lost. The
        // answer goes to the source the peer saw, which is the relayed address when there is a
        // relay, and its arrival destroys Alice.
        EXPECT_TRUE(poll_until([&] {
            if (alice.transport && alice.send(1, peer.address()) == XQ_SUCCESS && peer.receive(10ms))
                peer.send(peer.source(), "goodbye");
            return !alice.transport;
        }));
    }

    alice.destroy_on = XQ_ICE_STRANS_OP_INIT;
    // No server is set any more, so gathering ends inside this call and the callback destroys the
    // transport there. The call must still return success and leave no pointer to the destroyed
    // object.
    EXPECT_OK(alice.create(cfg));
    EXPECT_FALSE(alice.transport);
}

TEST_F(IceTransport, ItMayBeDestroyedAtAnyStageWhileOtherThreadsPollAndSend)
{
    const coturn server;
    const dnsmasq dns{{dnsmasq::host("turn.example.test", server.host())}};
    cfg.resolver = use_resolver();
    use_stun("turn.example.test");
    use_turn("turn.example.test");

    // These threads do the polling, so the loop below can simply wait. They are declared after the
    // servers and are therefore stopped and joined before those go away.
    const auto work = [&](const std::stop_token &stop) {
        while (!stop.stop_requested()) {
            xq_timer_heap_poll(timers.get(), nullptr);
            xq_ioqueue_poll(sockets.get(), 1ms);
        }
    };
    const std::jthread workers[] = {std::jthread{work}, std::jthread{work}};
    const std::size_t idle_pools = stack.pools_in_use();

    enum stage { created, gathered, checking, connected, stage_count };
    // Every stage is reached six times, three with each connection type: rounds 0 to 3 use UDP, 4
    // to 7 TCP, and so on.
    for (int round = 0; round < 6 * stage_count; ++round) {
        const int last_stage = round % stage_count;
        cfg.turn.conn_type = round / stage_count % 2 ? XQ_TURN_TP_TCP : XQ_TURN_TP_UDP;
        // An address for each round: the server may still hold an earlier round's allocation, and answers 437 to a
        // socket that happens to get the same port (RFC 5766 6.2).
        const std::string own_host = "127.0.1." + std::to_string(round + 1);
        ASSERT_OK(xq_sockaddr_init(XQ_AF_INET, &cfg.turn.sock_cfg.bound_addr, own_host, 0));
        create_both();
        if (last_stage >= gathered) {
            ASSERT_TRUE(wait_until([&] { return alice.gathered() && bob.gathered(); }));
        }
        if (last_stage >= checking)
            start_both();
        if (last_stage >= connected)
            expect_connection();

        {
            // The sender goes on using the plain pointer while the transport is destroyed. The
            // reference keeps the memory valid, and as it is declared first, it is released only
            // after the sender has been joined.
            const group_ref keep_alive{xq_ice_strans_get_group_lock(alice.get())};
            const std::jthread sender{[transport = alice.get()](const std::stop_token &stop) {
                for (; !stop.stop_requested(); std::this_thread::yield())
                    xq_ice_strans_sendto(transport, 1, as_bytes(ice_agent::payload), loopback(9));
            }};
            // From 0 to 2.3 ms, so that destruction strikes at a different moment in each round.
            std::this_thread::sleep_for(round * 100us);
            bob.transport.reset();
            alice.transport.reset();
        }
        // The resolver's cache keeps a pool for each of its answers. Unregistered sockets' keys come free with time.
        ASSERT_TRUE(wait_until([&] {
            clock.advance(20ms);
            return stack.pools_in_use() <= idle_pools + 4;
        }));
        clock.advance(1s);
    }
}

/// With a STUN or TURN server that the test plays.
class IceTransportWithScriptedServer : public IceTransport {
protected:
    // The clock stands still, so timeouts and refreshes happen only when a test moves it.
    IceTransportWithScriptedServer() : IceTransport{steered_clock::frozen} {}

    const xq_stun_msg &next_request() { return decoded(server.receive().value_or("")); }

    // Answers whoever sent the last packet received, so the request must be taken from the socket
    // first. Passing response_to(next_request()) does that, as the argument is evaluated before
    // the body.
    void reply(const std::string &packet)
    {
        server.send(server.source(), packet);
        poll();
    }

    // Grants the allocation straight away, without first demanding credentials as a real server
    // would.
    void grant(std::uint32_t lifetime, std::uint16_t relay_port = 1000)
    {
        reply(response_to(next_request())
                  .u32(XQ_STUN_ATTR_LIFETIME, lifetime)
                  .address(XQ_STUN_ATTR_XOR_RELAYED_ADDRESS, loopback(relay_port)));
    }

    steered_random no_duplicates;
    udp_peer server;
};

TEST_F(IceTransportWithScriptedServer, AMissedKeepAliveLeavesTheReflexiveCandidateUsable)
{
    use_stun("127.0.0.1", server.port());
    ASSERT_OK(alice.create(cfg, 1));
    reply(response_to(next_request()).address(XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, address("192.0.2.1", 1)));
    ASSERT_OK(alice.gathering());

    // The server stays silent from here on. The missed keep-alive is logged, but the candidate
    // keeps its address and sending still works.
    ASSERT_TRUE(pass_until([&] { return log.contains("STUN keep-alive failed"); }));
    EXPECT_EQ(alice.default_cand().addr, address("192.0.2.1", 1));
    EXPECT_OK(alice.send(1, server.address()));
}

TEST_F(IceTransportWithScriptedServer, ATurnSocketThatGoesFailsGathering)
{
    use_turn("127.0.0.1", server.port());
    ASSERT_OK(alice.create(cfg, 1));
    // A lifetime of zero ends the allocation as soon as it is granted.
    grant(0);
    EXPECT_EQ(alice.gathering(), XQ_EUNKNOWN);

    // The test's own server holds this address, so the TURN socket cannot be bound. Creation still
    // succeeds, and the error arrives as the result of gathering.
    cfg.turn.sock_cfg.bound_addr = server.address();
    ASSERT_OK(alice.create(cfg));
    EXPECT_EQ(alice.gathering(), XQ_OS_EADDRINUSE);
}

TEST_F(IceTransportWithScriptedServer, ALostAllocationIsReplacedOnceBeforeTheOwnerIsTold)
{
    // An allocation of 600 s is refreshed 60 s before it ends, so the jump of 540 s brings out the
    // refresh. Error 437 says that the server knows no such allocation.
    const auto lose_allocation = [&] {
        jump(540s);
        reply(response_to(next_request(), 437));
    };
    use_turn("127.0.0.1", server.port());
    ASSERT_OK(alice.create(cfg, 1));
    grant(600);
    ASSERT_OK(xq_ice_strans_stop_ice(alice.get()));

    lose_allocation();
    // While there is no relay the default falls back to the host candidate. The replacement is
    // already being requested, and grant() answers that with another port to tell the two apart.
    EXPECT_EQ(alice.default_cand().type, XQ_ICE_CAND_TYPE_HOST);
    grant(600, 2000);
    EXPECT_EQ(alice.default_cand().addr, loopback(2000));
    EXPECT_EQ(alice.results[XQ_ICE_STRANS_OP_KEEP_ALIVE], XQ_EPENDING);

    alice.destroy_on = XQ_ICE_STRANS_OP_KEEP_ALIVE;
    lose_allocation();
    // This time the new allocation is refused as well. Only now is the owner told, with the
    // server's code added to 370000, and the callback destroys the transport.
    reply(response_to(next_request(), 486));
    EXPECT_EQ(alice.results[XQ_ICE_STRANS_OP_KEEP_ALIVE], 370486);
    // Neither a further attempt nor a release is sent, as there is no allocation left to give
    // back.
    EXPECT_FALSE(server.receive(0ms));
}

class IceBehindNats : public IceTransport {
protected:
    void SetUp() override
    {
        if (!network_lab::available())
            GTEST_SKIP() << "needs network namespaces";
        lab.emplace();
        server.emplace(coturn_settings{.hosts = {network_lab::server_address}});
        // Drops the loopback binding and permission that the base class set, which would be
        // useless across networks. It has to come before use_stun(), or the server would be wiped
        // too.
        cfg.stun = {};
        use_stun(network_lab::server_address);
    }

    void start_behind(nat_kind alices, nat_kind bobs)
    {
        // The hosts are kept because start_at_home() can run again with other settings behind the
        // same NATs.
        homes = {{&alice, &lab->add_host_behind(alices)}, {&bob, &lab->add_host_behind(bobs)}};
        start_at_home();
    }

    void start_at_home()
    {
        for (const auto &[agent, host] : homes) {
            // A socket belongs to the network namespace it was created in, and stays there after
            // the visit ends. Polling and negotiation can therefore run from outside.
            const auto visit = host->network.enter();
            ASSERT_OK(agent->create(cfg));
        }
        start_both();
    }

    xq_ice_sess_check pair() { return xq_ice_strans_get_valid_pair(alice.get(), 1).value(); }

    // Declared before the server, so that the server is stopped while its network still exists.
    // Both are optional because a skipped test makes neither.
    std::optional<network_lab> lab;
    std::optional<coturn> server;
    std::vector<std::pair<ice_agent *, const lab_host *>> homes;
};

TEST_F(IceBehindNats, TwoPortRestrictedOnesAreCrossedByReflexiveCandidates)
{
    start_behind(nat_kind::port_restricted, nat_kind::port_restricted);
    expect_connection();
    // The checks that each side sends to the other's reflexive address open its own NAT for the
    // checks coming back.
    EXPECT_EQ(pair().lcand->type, XQ_ICE_CAND_TYPE_SRFLX);
    EXPECT_EQ(pair().rcand->type, XQ_ICE_CAND_TYPE_SRFLX);
}

TEST_F(IceBehindNats, ASymmetricOneReachesARestrictedOneByAPeerReflexiveCandidate)
{
    cfg.options.aggressive = false;
    start_behind(nat_kind::symmetric, nat_kind::restricted);
    expect_connection();
    // A symmetric NAT picks a new mapping for each destination, so the peer sees Alice at a port
    // that the STUN server never saw. Bob's NAT filters by address alone and lets it through, and
    // the answer tells Alice of the new candidate.
    EXPECT_EQ(pair().lcand->type, XQ_ICE_CAND_TYPE_PRFLX);
}

TEST_F(IceBehindNats, TwoSymmetricOnesNeedTheRelay)
{
    start_behind(nat_kind::symmetric, nat_kind::symmetric);
    // Failure comes only when the checks have run out of retransmissions, so time is moved along.
    ASSERT_TRUE(pass_until([&] { return negotiated(); }));
    EXPECT_EQ(alice.negotiation(), XQNATH_EICEFAILED);
    EXPECT_EQ(bob.negotiation(), XQNATH_EICEFAILED);

    use_turn(network_lab::server_address);
    for (const xq_turn_tp_type conn_type : {XQ_TURN_TP_UDP, XQ_TURN_TP_TCP}) {
        cfg.turn.conn_type = conn_type;
        cfg.options.aggressive = conn_type == XQ_TURN_TP_UDP;
        start_at_home();
        expect_connection();
        // Either side's relay can carry the connection, and which one wins is left open.
        EXPECT_TRUE(pair().lcand->type == XQ_ICE_CAND_TYPE_RELAYED || pair().rcand->type == XQ_ICE_CAND_TYPE_RELAYED);
    }
}

} // namespace
} // namespace xq::test
