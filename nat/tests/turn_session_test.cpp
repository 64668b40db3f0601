// The TURN session against a server that the test plays.
#include <nat/tests/nat_fixture.hpp>

#include <xqnath/turn/framing.hpp>
#include <xqnath/turn/session.hpp>

#include <algorithm>
#include <deque>

namespace xq::test {
namespace {

class TurnSession : public nat_test {
protected:
    ~TurnSession() override { drop_session(); }

    void drop_session()
    {
        // on_state clears session when it is being destroyed, so a session that has already ended
        // is not destroyed twice.
        if (session)
            xq_turn_sess_destroy(session, XQ_SUCCESS);
    }

    void allocate(const xq_turn_alloc_param &param = {})
    {
        drop_session();
        // Cleared after the old session is gone, so that nothing it may still send stands before
        // the new allocate request.
        sent.clear();
        const xq_turn_session_cb callbacks{.on_send_pkt = on_send, .on_rx_data = on_data, .on_state = on_state};
        ASSERT_OK(xq_turn_sess_create(config, nullptr, XQ_AF_INET, XQ_TURN_TP_UDP, nullptr, callbacks, this, &session));
        ASSERT_OK(xq_turn_sess_set_server(session, "192.0.2.1", 3478, nullptr));
        ASSERT_OK(xq_turn_sess_alloc(session, &param));
    }

    void become_ready(std::uint32_t lifetime = 600, const xq_turn_alloc_param &param = {})
    {
        allocate(param);
        receive(grant(XQ_STUN_ALLOCATE_METHOD, lifetime).address(XQ_STUN_ATTR_XOR_RELAYED_ADDRESS, relay));
        ASSERT_EQ(latest.state, XQ_TURN_STATE_READY);
    }

    std::string next_packet()
    {
        EXPECT_FALSE(sent.empty());
        const std::string packet = sent.empty() ? "" : sent.front();
        if (!sent.empty())
            sent.pop_front();
        return packet;
    }

    const xq_stun_msg &next_message(std::uint16_t type)
    {
        const xq_stun_msg &msg = decoded(next_packet());
        // The class bits of a STUN request are zero, so a bare method also checks that the message
        // is a request.
        EXPECT_EQ(msg.type, type);
        return msg;
    }

    stun_builder grant(std::uint16_t method, std::uint32_t lifetime)
    {
        return response_to(next_message(method)).u32(XQ_STUN_ATTR_LIFETIME, lifetime);
    }

    void bind_channel()
    {
        ASSERT_OK(xq_turn_sess_bind_channel(session, peer));
        receive(response_to(next_message(XQ_STUN_CHANNEL_BIND_METHOD)));
    }

    // Taken by value because the session wants writable bytes; parsed receives how many of them it
    // used up.
    xq_status receive(std::string packet) { return xq_turn_sess_on_rx_pkt(session, as_mutable_bytes(packet), &parsed); }
    xq_status send(xq_str data) { return xq_turn_sess_sendto(session, as_bytes(data), peer); }

    /// How long the session stays silent.
    std::chrono::milliseconds silence()
    {
        // Time moves in steps of 1 s, so the result is in whole seconds, and one hour if nothing
        // is sent. A packet still waiting in sent gives zero, so callers empty the queue first.
        const auto start = clock.elapsed();
        while (sent.empty() && clock.elapsed() - start < 1h)
            jump(1s);
        return clock.elapsed() - start;
    }

    static TurnSession &self(xq_turn_session *of)
    {
        return *static_cast<TurnSession *>(xq_turn_sess_get_user_data(of));
    }

    static xq_status on_send(xq_turn_session *of, bytes packet, const xq_sockaddr &)
    {
        // A refused packet is not queued, so a failed send still counts as silence.
        if (self(of).send_status == XQ_SUCCESS)
            self(of).sent.emplace_back(as_str(packet));
        return self(of).send_status;
    }

    static void on_data(xq_turn_session *of, mutable_bytes data, const xq_sockaddr &from)
    {
        EXPECT_EQ(from, self(of).peer);
        self(of).received.emplace_back(as_str(data));
    }

    static void on_state(xq_turn_session *of, xq_turn_state, xq_turn_state state)
    {
        // Copied while the session still exists, so that tests can read the final state and status
        // after session has become null.
        xq_turn_sess_get_info(of, &self(of).latest);
        if (state == XQ_TURN_STATE_DESTROYING)
            self(of).session = nullptr;
    }

    static constexpr std::uint16_t send_indication = XQ_STUN_SEND_METHOD | XQ_STUN_INDICATION_CLASS;

    const xq_sockaddr relay = address("192.0.2.1", 50000);
    const xq_sockaddr peer = address("192.0.2.9", 9);
    xq_turn_session *session = nullptr;
    xq_turn_session_info latest;
    xq_status send_status = XQ_SUCCESS;
    std::deque<std::string> sent;
    std::vector<std::string> received;
    std::size_t parsed = 0;
};

TEST_F(TurnSession, TheRefreshComesInTimeForEveryLifetime)
{
    for (const auto &[lifetime, wait] : {std::pair{600u, 540s}, {70u, 15s}, {10u, 8s}, {3u, 1s}}) {
        become_ready(lifetime);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(silence(), wait) << lifetime;
            receive(grant(XQ_STUN_REFRESH_METHOD, lifetime));
        }
    }
}

TEST_F(TurnSession, AnUnusableAllocationEndsTheSessionWithTheReason)
{
    // A lifetime of -1 leaves LIFETIME out, and an address without a family leaves out the relayed
    // address. Zero ends the session without an error; 2 s is too short, though 3 s works in the
    // test above. The last address is IPv6, while the session was created for XQ_AF_INET.
    const std::tuple<int, xq_sockaddr, xq_status> cases[] = {
        {-1, relay, XQNATH_EINSTUNMSG},
        {0, relay, XQ_SUCCESS},
        {2, relay, XQ_ETOOSMALL},
        {600, {}, XQNATH_EINSTUNMSG},
        {600, address("0.0.0.0", 1), XQNATH_EINSTUNMSG},
        {600, address("2001:db8::1", 1), XQNATH_EINSTUNMSG},
    };
    for (const auto &[lifetime, relayed, expected] : cases) {
        allocate();
        stun_builder response = response_to(next_message(XQ_STUN_ALLOCATE_METHOD));
        if (lifetime >= 0)
            response.u32(XQ_STUN_ATTR_LIFETIME, static_cast<std::uint32_t>(lifetime));
        if (relayed.family())
            response.address(XQ_STUN_ATTR_XOR_RELAYED_ADDRESS, relayed);
        receive(response);
        EXPECT_EQ(latest.state, XQ_TURN_STATE_DESTROYING);
        EXPECT_EQ(latest.last_status, expected);
    }
}

TEST_F(TurnSession, ARefreshThatCannotBeSentIsTriedAgain)
{
    become_ready(70);
    // The refresh at 15 s is refused and not queued; the next attempt 15 s later still falls
    // within the 70 s lifetime.
    send_status = XQ_EUNKNOWN;
    jump(15s);
    send_status = XQ_SUCCESS;
    EXPECT_EQ(silence(), 15s);
    next_message(XQ_STUN_REFRESH_METHOD);
}

TEST_F(TurnSession, ShutdownGivesTheAllocationBackWhateverTheServerSays)
{
    for (const bool while_allocating : {false, true}) {
        if (while_allocating) {
            allocate();
            xq_turn_sess_shutdown(session);
            // The grant arrives after the shutdown, and the session has to give the allocation
            // back instead of becoming ready.
            receive(grant(XQ_STUN_ALLOCATE_METHOD, 600));
        } else {
            become_ready();
            xq_turn_sess_shutdown(session);
        }
        // A refresh with a lifetime of 0 deletes a TURN allocation. The server answers with 600 s,
        // and the session ends all the same.
        EXPECT_EQ(number_of(decoded(sent.front()), XQ_STUN_ATTR_LIFETIME), 0);
        EXPECT_EQ(send("late"), XQ_EIGNORED);
        receive(grant(XQ_STUN_REFRESH_METHOD, 600));

        EXPECT_EQ(latest.state, XQ_TURN_STATE_DESTROYING);
        EXPECT_OK(latest.last_status);
        poll();
        EXPECT_EQ(xq_timer_heap_count(timers.get()), 0u);
    }
}

TEST_F(TurnSession, DataGoesByIndicationUntilAChannelIsBound)
{
    become_ready();
    ASSERT_OK(send("one"));
    receive(response_to(next_message(XQ_STUN_CREATE_PERM_METHOD)));
    const xq_stun_msg &indication = next_message(send_indication);
    EXPECT_EQ(text_of(indication, XQ_STUN_ATTR_DATA), "one");
    EXPECT_EQ(address_of(indication, XQ_STUN_ATTR_XOR_PEER_ADDRESS), peer);

    bind_channel();
    // The channel header takes 4 bytes, so 2996 bytes of data fill a packet of 3000 and one byte
    // more is refused.
    EXPECT_OK(send(std::string(2996, 'x')));
    EXPECT_EQ(next_packet().size(), 3000u);
    EXPECT_EQ(send(std::string(2997, 'x')), XQ_ETOOBIG);
    EXPECT_OK(send("hello"));
    EXPECT_EQ(next_packet(), from_hex("4000 0005") + "hello\0\0\0"s);
}

TEST_F(TurnSession, ReceivedDataIsUnwrappedAndBadPacketsAreDropped)
{
    become_ready();
    bind_channel();
    const auto data_indication = [&] {
        return message(XQ_STUN_DATA_METHOD | XQ_STUN_INDICATION_CLASS).address(XQ_STUN_ATTR_XOR_PEER_ADDRESS, peer);
    };
    // The last column is the number of bytes used up. Three bytes are less than a channel header,
    // so none are; a header that promises 9 with 5 present uses up all 9 received. Channel padding
    // is optional: "bare." takes 4 + 5, "padded.." 4 + 6 + 2. An indication has 20 bytes of header
    // and 12 of address; ICMP and DATA add 8 each, which makes 48, but data that comes with ICMP
    // is not passed on.
    const std::tuple<std::string, xq_status, std::size_t> cases[] = {
        {from_hex("4000 00"), XQ_ETOOSMALL, 0},
        {from_hex("4000 0009") + "short", XQ_ETOOSMALL, 9},
        {from_hex("4001 0001") + "x", XQ_ENOTFOUND, 5},
        {from_hex("4000 0005") + "bare.", XQ_SUCCESS, 9},
        {from_hex("4000 0006") + "padded..", XQ_SUCCESS, 12},
        {data_indication(), XQ_EINVALIDOP, 32},
        {data_indication().u32(XQ_STUN_ATTR_ICMP, 1).binary(XQ_STUN_ATTR_DATA, "icmp"), XQ_SUCCESS, 48},
        {data_indication().binary(XQ_STUN_ATTR_DATA, "odd"), XQ_SUCCESS, 40},
    };
    for (const auto &[packet, expected, length] : cases) {
        EXPECT_EQ(receive(packet), expected);
        EXPECT_EQ(parsed, length);
    }
    EXPECT_EQ(received, (std::vector{"bare."s, "padded"s, "odd"s}));
}

TEST_F(TurnSession, ChannelsAndRenewingPermissionsAreRefreshedAndOthersLapse)
{
    // The long lifetime keeps the allocation's own refresh out of the 285 s measured below.
    become_ready(3600);
    bind_channel();
    // More than one request can hold.
    for (int host = 1; host <= 13; ++host) {
        const xq_sockaddr other = address("198.51.100." + std::to_string(host), 1);
        // Each address is passed twice but must count once, as the total of 12 below shows. The
        // thirteenth is not marked for renewal.
        ASSERT_OK(xq_turn_sess_set_perm(session, std::array{other, other}, host <= 12 ? XQ_TURN_PERM_RENEW : 0u));
        receive(response_to(next_message(XQ_STUN_CREATE_PERM_METHOD)));
    }

    // TURN permissions last 300 s, so renewal starts 15 s early.
    EXPECT_EQ(silence(), 285s);
    next_message(XQ_STUN_CHANNEL_BIND_METHOD);
    std::size_t renewed = 0;
    while (!sent.empty())
        renewed += std::ranges::count(next_message(XQ_STUN_CREATE_PERM_METHOD).attrs, XQ_STUN_ATTR_XOR_PEER_ADDRESS,
                                      &xq_stun_attr_hdr::type);
    EXPECT_EQ(renewed, 12u);

    // A TURN permission covers an address whatever the port, so the new request shows that the
    // thirteenth permission has lapsed, not that port 2 needs its own.
    ASSERT_OK(xq_turn_sess_sendto(session, as_bytes("x"), address("198.51.100.13", 2)));
    next_message(XQ_STUN_CREATE_PERM_METHOD);
}

TEST_F(TurnSession, ARefusedPermissionIsAskedForAgainAndAMismatchEndsTheSession)
{
    become_ready();
    for (const int code : {403, 437}) {
        ASSERT_EQ(latest.state, XQ_TURN_STATE_READY);
        sent.clear();
        ASSERT_OK(send("x"));
        // After 403 the session stays ready and the next send() asks for the permission again; 437
        // ends the session, reported as 370000 + 437.
        receive(response_to(next_message(XQ_STUN_CREATE_PERM_METHOD), code));
    }
    EXPECT_EQ(latest.state, XQ_TURN_STATE_DESTROYING);
    EXPECT_EQ(latest.last_status, 370437);
}

TEST_F(TurnSession, AnIdleSessionSendsBlankIndicationsWhenAskedTo)
{
    become_ready(600, {.keep_alive_interval = 1s});
    EXPECT_EQ(silence(), 15s);
    EXPECT_TRUE(has(next_message(send_indication), XQ_STUN_ATTR_DATA));
}

TEST(TurnFraming, MessagesComeWholeHoweverTheStreamIsCutAndOversizedOnesAreSkipped)
{
    constexpr std::size_t buffer_size = 32;
    // The STUN message has 20 bytes of header and 4 of body. The last message takes 4 + 28 = 32
    // bytes and so just fills the buffer.
    const std::vector<std::string> messages{
        from_hex("0101 0004") + std::string(20, 's'),
        from_hex("4000 0005") + "hello...",
        from_hex("4000 0000"),
        from_hex("4001 001c") + std::string(28, 'f'),
    };
    // 0x61 is 97, padded to 100, so each copy takes 104 bytes and can never fit. The filler 0x40
    // looks like a channel header itself, which would expose a framer that resumes inside the
    // body. Two in a row check that skipping stops exactly at the next header.
    const std::string oversized = from_hex("4000 0061") + std::string(100, '\x40');
    const std::string stream = messages[0] + messages[1] + oversized + oversized + messages[2] + messages[3];

    for (std::size_t chunk = 1; chunk <= buffer_size; ++chunk) {
        xqnath::stream_framer framer{buffer_size};
        std::vector<std::string> found;
        std::string held;
        for (std::size_t position = 0; position < stream.size();) {
            const std::size_t count = std::min(chunk, buffer_size - held.size());
            // A full buffer from which the framer takes nothing would make this loop endless; the
            // assertion ends the test instead.
            ASSERT_GT(count, 0u);
            held += stream.substr(position, count);
            position += count;

            mutable_bytes unread = as_mutable_bytes(held);
            for (bytes message; !(message = framer.next(&unread)).empty();)
                found.emplace_back(as_str(message));
            held = std::string{as_str(unread)};
        }
        EXPECT_EQ(found, messages) << chunk;
    }
}

} // namespace
} // namespace xq::test
