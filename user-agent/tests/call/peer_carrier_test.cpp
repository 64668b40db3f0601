// What each media line's transport is told of the host that carried the peer's description, and when: just before it
// starts on a negotiated pair, and before it hears of an answer that follows early media.
#include "scripted_call.hpp"

#include <xqmedia/transport/transport.hpp>

#include <mutex>

using namespace xq::test;

namespace {

std::mutex journal_lock;
/// What the transports were told, in order: "carrier 127.0.0.2", "start", "answered".
std::vector<std::string> journal;

void note(const std::string &line)
{
    const std::lock_guard guard{journal_lock};
    journal.push_back(line);
}

/// Joined by commas, since it was last asked.
std::string told()
{
    const std::lock_guard guard{journal_lock};
    std::string text;
    for (const std::string &line : std::exchange(journal, {}))
        text += (text.empty() ? "" : ", ") + line;
    return text;
}

/// Around the library's transport of each line, noting what reaches it.
struct watched_transport : xqmedia_transport {
    xqmedia_transport *member = nullptr;
};

xqmedia_transport *member_of(xqmedia_transport *transport)
{
    return static_cast<watched_transport *>(transport)->member;
}

constexpr xqmedia_transport_op watched_operations{
    .get_info = [](xqmedia_transport *t,
                   xqmedia_transport_info *info) { return xqmedia_transport_get_info(member_of(t), info); },
    .attach =
        [](xqmedia_transport *t, const xq_sockaddr &rtp, const xq_sockaddr &rtcp,
           const xqmedia_transport_receiver &receiver) {
            return xqmedia_transport_attach(member_of(t), rtp, rtcp, receiver);
        },
    .detach = [](xqmedia_transport *t) { xqmedia_transport_detach(member_of(t)); },
    .send_rtp = [](xqmedia_transport *t, xq::bytes packet) { return xqmedia_transport_send_rtp(member_of(t), packet); },
    .send_rtcp = [](xqmedia_transport *t,
                    xq::bytes packet) { return xqmedia_transport_send_rtcp(member_of(t), packet); },
    .send_rtcp2 = [](xqmedia_transport *t, const xq_sockaddr *destination,
                     xq::bytes packet) { return xqmedia_transport_send_rtcp2(member_of(t), destination, packet); },
    .media_create =
        [](xqmedia_transport *t, xq_pool *pool, unsigned options, const xqmedia_sdp_session *remote, unsigned index) {
            return xqmedia_transport_media_create(member_of(t), pool, options, remote, index);
        },
    .encode_sdp = [](xqmedia_transport *t, xq_pool *pool, xqmedia_sdp_session *local, const xqmedia_sdp_session *remote,
                     unsigned index) { return xqmedia_transport_encode_sdp(member_of(t), pool, local, remote, index); },
    .media_start =
        [](xqmedia_transport *t, xq_pool *pool, const xqmedia_sdp_session *local, const xqmedia_sdp_session *remote,
           unsigned index) {
            note("start");
            return xqmedia_transport_media_start(member_of(t), pool, local, remote, index);
        },
    .media_stop = [](xqmedia_transport *t) { return xqmedia_transport_media_stop(member_of(t)); },
    .simulate_lost = [](xqmedia_transport *t, xqmedia_dir direction,
                        unsigned percent) { return xqmedia_transport_simulate_lost(member_of(t), direction, percent); },
    .destroy =
        [](xqmedia_transport *t) {
            const auto *watched = static_cast<watched_transport *>(t);
            const xq_status status = xqmedia_transport_destroy(watched->member);
            delete watched;
            return status;
        },
    .peer_answered =
        [](xqmedia_transport *t, const xqmedia_sdp_session *remote, unsigned index) {
            note("answered");
            return xqmedia_transport_peer_answered(member_of(t), remote, index);
        },
    .peer_carrier =
        [](xqmedia_transport *t, const xq_sockaddr *host) {
            note("carrier " + std::string{host ? xq::address_text{*host, XQ_SOCKADDR_HOST_ONLY}.c_str() : "none"});
            return xqmedia_transport_peer_carrier(member_of(t), host);
        },
};

user_agent_options watching()
{
    user_agent_options options = call_options();
    options.config.cb.on_create_media_transport = [](xqsua_call_id, unsigned, xqmedia_transport *member,
                                                     unsigned flags) -> xqmedia_transport * {
        EXPECT_EQ(flags, XQSUA_MED_TP_CLOSE_MEMBER);
        auto *watched = new watched_transport;
        watched->name = member->name;
        watched->type = member->type;
        watched->op = &watched_operations;
        watched->member = member;
        return watched;
    };
    told();
    return options;
}

TEST(PeerCarrier, IsToldBeforeEachMediaStartOfTheCall)
{
    call_agent agent{watching()};
    ua_peer peer{agent, 5070, "127.0.0.2"};
    ua_peer elsewhere{agent, 5070, "127.0.0.3"};
    scripted_call remote{peer};

    agent.auto_answer = 200;
    remote.ask("INVITE", sdp());
    ASSERT_TRUE(agent.sees("0 CONFIRMED"));
    EXPECT_EQ(told(), "carrier 127.0.0.2, start");

    remote.ask("INVITE", sdp(), "Via: SIP/2.0/UDP 198.51.100.20;branch=z9hG4bKphone\r\n");
    EXPECT_EQ(told(), "carrier 198.51.100.20, start");
    EXPECT_EQ(status_code(remote.ask("UPDATE")), 200);
    EXPECT_EQ(told(), "");

    // Our own offers, answered from a host that the answer's Contact does not name: a proxy that does not Record-Route
    // passes responses on so, and is not the peer.
    ASSERT_OK(xqsua_call_hold(0, nullptr));
    const std::string hold = remote.expect("INVITE");
    elsewhere.send(response_to(hold, 200, "", peer.contact() + sdp_type, sdp(audio_line + "a=recvonly\r\n")));
    remote.expect("ACK");
    EXPECT_EQ(told(), "carrier none, start");

    ASSERT_OK(xqsua_call_reinvite2(0, &unhold, nullptr));
    remote.accept_invite();
    EXPECT_EQ(told(), "carrier 127.0.0.2, start");
}

TEST(PeerCarrier, AtTheAnswerAfterEarlyMediaIsTheAnsweringForks)
{
    call_agent agent{watching()};
    ua_peer early{agent, 5070, "127.0.0.2"};
    ua_peer late{agent, 5070, "127.0.0.3"};
    ua_peer third{agent, 5070, "127.0.0.4"};
    scripted_call remote{early};
    const auto respond = [](ua_peer &from, const std::string &invite, int code, const std::string &tag,
                            const std::string &description) {
        const std::string headers = from.contact() + (description.empty() ? "" : sdp_type);
        from.send(response_to(invite, code, tag, headers, description));
    };

    // The fork that answers is not the one whose early media were heard: its transport starts over.
    agent.call(early.uri());
    std::string invite = remote.expect("INVITE");
    respond(early, invite, 183, "a", sdp());
    ASSERT_TRUE(agent.sees("0 media"));
    EXPECT_EQ(told(), "carrier 127.0.0.2, start");
    respond(late, invite, 200, "b", sdp());
    ASSERT_TRUE(agent.sees("0 CONFIRMED"));
    EXPECT_EQ(told(), "carrier 127.0.0.3, start");

    // A 2xx without a description, from a fork whose early answer was followed by another's.
    agent.call(early.uri());
    invite = remote.expect("INVITE");
    respond(early, invite, 183, "a", sdp());
    ASSERT_TRUE(agent.sees("1 media"));
    respond(late, invite, 183, "b", sdp("m=audio 6010 RTP/AVP 8\r\n"));
    ASSERT_TRUE(agent.sees("1 media", 2));
    EXPECT_TRUE(has(call_dump(1), "PCMA"));
    EXPECT_EQ(told(), "carrier 127.0.0.2, start, carrier 127.0.0.3, start");
    respond(third, invite, 200, "a", "");
    ASSERT_TRUE(agent.sees("1 CONFIRMED"));
    // Its transport starts over on that fork's early answer.
    EXPECT_EQ(told(), "carrier 127.0.0.2, start");
    EXPECT_TRUE(has(call_dump(1), "PCMU"));

    // The fork whose early media were heard answers from elsewhere: negotiation is over, but the media hear of it.
    agent.call(early.uri());
    invite = remote.expect("INVITE");
    respond(early, invite, 183, "a", sdp());
    ASSERT_TRUE(agent.sees("2 media"));
    EXPECT_EQ(told(), "carrier 127.0.0.2, start");
    respond(third, invite, 200, "a", sdp());
    ASSERT_TRUE(agent.sees("2 CONFIRMED"));
    EXPECT_EQ(told(), "carrier 127.0.0.4, answered");
}

} // namespace
