// Where the peer's description in force came from, as a session tells its media: the peer's own host where it was the
// adjacent hop, and nothing where proxies stood between.
#include "switchboard.hpp"

#include <tests/support/peer_socket.hpp>
#include <tests/support/sip_text.hpp>
#include <xqsip-session/offer_answer.hpp>

#include <map>
#include <memory>

using namespace xq::test;

namespace {

// Plays the peer by hand with raw messages from several loopback addresses, and checks which host
// the session names as the source of the peer's description. The differing addresses make it
// visible which message the session went by. For incoming calls a test sends requests and answers
// through callee(), while for outgoing ones dial() must come first, as respond() builds its
// responses from the INVITE that dial() keeps. Each session is dropped locally at the end, without
// the peer taking part.
const std::string sdp_type = "Content-Type: application/sdp\r\n";

// Port 0 leaves the choice of a free port to the system, as the TCP peer needs.
xq_sockaddr loopback(const std::string &host, std::uint16_t port)
{
    xq_sockaddr address;
    EXPECT_OK(xq_sockaddr_init(XQ_AF_INET, &address, host, port));
    return address;
}

std::string contact(const std::string &host)
{
    return "Contact: <sip:peer@" + host + ":5070>\r\n";
}

class PeerCarrier : public testing::Test, public switchboard {
protected:
    /// The peer's socket on port 5070 of that loopback host.
    udp_peer &from(const std::string &host)
    {
        // A socket is opened at its first use and then kept, because the same address and port
        // cannot be bound again while it is open.
        std::unique_ptr<udp_peer> &socket = sockets_[host];
        if (!socket)
            socket = std::make_unique<udp_peer>(loopback(host, 5070));
        return *socket;
    }

    void send(const std::string &host, const std::string &message)
    {
        from(host).send(endpoint.address(), message);
        // The message has been handled when this returns, so a test can check the session on the
        // next line.
        settle();
    }

    /// What the session tells its media now: "127.0.0.2", or "none".
    static std::string carrier(const leg &session)
    {
        // The address belongs to the session, so the lock is held until the text has been copied
        // into the returned string.
        const xqsip::locked_dialog guard = session.lock();
        const xq_sockaddr *host = xqsip_inv_get_peer_carrier(session.inv);
        return host ? xq::address_text{*host, XQ_SOCKADDR_HOST_ONLY}.c_str() : "none";
    }

    /// Our call to the peer at 127.0.0.1, whose INVITE is left in `invite`.
    leg &dial(const leg_setting &setting = {})
    {
        udp_peer &first_hop = from("127.0.0.1");
        // Empties the socket of what earlier calls left there, such as a repeated INVITE or an
        // ACK, which would otherwise be taken for the new INVITE.
        while (first_hop.receive(0ms)) {
        }
        leg &ours = call("sip:peer@127.0.0.1:5070", setting);
        // If nothing arrives the text is empty, and the check below fails instead of an empty
        // optional being read.
        invite = first_hop.receive().value_or("");
        EXPECT_TRUE(invite.starts_with("INVITE")) << invite;
        return ours;
    }

    /// A response to `invite` from that host, with that To tag and perhaps a description.
    void respond(const std::string &host, int code, const std::string &tag, const std::string &description,
                 const std::string &extra = {})
    {
        // A message without a description has no Content-Type either, so the session sees no body
        // at all.
        const std::string headers = extra + contact(host) + (description.empty() ? "" : sdp_type);
        send(host, response_to(invite, code, tag, headers, description));
    }

    /// Ends it without a word to the peer, which the test plays only as far as it needs.
    static void drop(leg &session) { EXPECT_OK(xqsip_inv_terminate(session.inv, XQSIP_SC_REQUEST_TERMINATED, true)); }

    std::string invite;

private:
    std::map<std::string, std::unique_ptr<udp_peer>> sockets_;
};

TEST_F(PeerCarrier, OfARequestIsItsSourceOrElseWhatTheFirstProxyWroteInItsBottomVia)
{
    const struct {
        const char *host;
        /// The Vias below the top one.
        std::string below;
        const char *carrier;
        bool tcp = false;
    } cases[]{
        {"127.0.0.2", "", "127.0.0.2"},
        {"127.0.0.3", "", "127.0.0.3", true},
        {"127.0.0.4", "Via: SIP/2.0/UDP 10.1.1.1:5062;received=192.0.2.7;branch=z9hG4bKphone\r\n", "192.0.2.7"},
        {"127.0.0.4", "Via: SIP/2.0/UDP 198.51.100.9:5062;branch=z9hG4bKphone\r\n", "198.51.100.9"},
        {"127.0.0.4", "Via: SIP/2.0/UDP [2001:db8::5]:5062;branch=z9hG4bKphone\r\n", "2001:db8::5"},
        {"127.0.0.4", "Via: SIP/2.0/UDP 10.1.1.1;received=[2001:db8::6];branch=z9hG4bKphone\r\n", "2001:db8::6"},
        {"127.0.0.4", "Via: SIP/2.0/UDP phone.example.com;branch=z9hG4bKphone\r\n", "none"},
        {"127.0.0.4", "Via: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bKmid, SIP/2.0/TCP 198.51.100.10;branch=z9hG4bKphone\r\n",
         "198.51.100.10"},
    };
    // Lives outside the loop so that the connection stays open while the call on it is answered
    // and checked.
    std::optional<tcp_peer> connection;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto &c = cases[index];
        const std::string transport = c.tcp ? "TCP " : "UDP ";
        // The index gives each case a branch and Call-ID of its own, without which a request could
        // be taken for a repetition of the one before.
        const sip_request invite{
            .method = "INVITE",
            .branch = "z9hG4bKcase" + std::to_string(index),
            .call_id = "call" + std::to_string(index),
            .via = "SIP/2.0/" + transport + c.host + ";rport",
            .extra = c.below + contact(c.host) + sdp_type,
            .content = sdp(),
        };
        if (c.tcp) {
            connection.emplace(endpoint.address(), loopback(c.host, 0));
            EXPECT_TRUE(connection->send(invite.text()));
            ASSERT_TRUE(endpoint.run_until([&] { return callee_count() == index + 1; }));
        } else {
            send(c.host, invite.text());
        }
        // callee() would return the previous case's session if this INVITE had not created one.
        ASSERT_EQ(callee_count(), index + 1) << c.below;
        leg &ours = callee();
        ASSERT_OK(ours.answer(200));
        EXPECT_EQ(carrier(ours), c.carrier) << c.below;
        drop(ours);
    }
}

TEST_F(PeerCarrier, OfAResponseIsItsSourceOnlyWhereNoProxyStoodBetween)
{
    const struct {
        const char *routes;
        std::string record_route;
        const char *carrier;
        /// Whether our INVITE has the offer, or the 200 brings one, which our ACK answers.
        bool offers = true;
    } cases[]{
        {"", "", "127.0.0.5"},
        {"", "", "127.0.0.5", false},
        {"", "Record-Route: <sip:127.0.0.1:5070;lr>\r\n", "none"},
        {"<sip:127.0.0.1:5070;lr>", "", "none"},
        {"<sip:127.0.0.1:5070;lr>", "", "none", false},
    };
    for (const auto &c : cases) {
        leg &ours = dial({.offers = c.offers, .routes = c.routes});
        respond("127.0.0.5", 200, "peer", sdp("0"), c.record_route);
        EXPECT_EQ(ours.media, std::vector<xq_status>{XQ_SUCCESS}) << c.routes << c.record_route;
        EXPECT_EQ(carrier(ours), c.carrier) << c.routes << c.record_route;
        drop(ours);
    }
}

TEST_F(PeerCarrier, AtTheAnswerIsTheAnsweringForksAndWithoutADescriptionThatOfItsEarlyAnswer)
{
    struct response {
        int code;
        const char *tag, *host;
        bool described;
        /// After it.
        const char *carrier;
    };
    const std::vector<response> cases[]{
        {{183, "a", "127.0.0.6", true, "127.0.0.6"}, {200, "a", "127.0.0.7", false, "127.0.0.6"}},
        // Negotiation ignores this one, but the media are told where it came from.
        {{183, "a", "127.0.0.6", true, "127.0.0.6"}, {200, "a", "127.0.0.7", true, "127.0.0.7"}},
        {{183, "a", "127.0.0.6", true, "127.0.0.6"}, {200, "b", "127.0.0.7", true, "127.0.0.7"}},
        {{183, "a", "127.0.0.6", true, "127.0.0.6"},
         {183, "b", "127.0.0.7", true, "127.0.0.7"},
         {180, "a", "127.0.0.9", false, "127.0.0.7"},
         {200, "a", "127.0.0.8", false, "127.0.0.6"}},
        // That fork never said where its media would come from.
        {{183, "a", "127.0.0.6", true, "127.0.0.6"}, {200, "b", "127.0.0.7", false, "none"}},
    };
    for (const std::vector<response> &responses : cases) {
        leg &ours = dial();
        for (const response &r : responses) {
            respond(r.host, r.code, r.tag, r.described ? sdp("0") : "");
            EXPECT_EQ(carrier(ours), r.carrier) << r.code << ' ' << r.tag << ' ' << r.host;
        }
        drop(ours);
    }
}

TEST_F(PeerCarrier, IsReplacedByEachDescriptionAndKeptByMessagesWithout)
{
    // One request is reused for the whole dialog, and the steps below change the method, number,
    // branch, source and description.
    sip_request next{.method = "INVITE",
                     .via = "SIP/2.0/UDP 127.0.0.2;rport",
                     .extra = contact("127.0.0.2") + sdp_type,
                     .content = sdp()};
    send("127.0.0.2", next.text());
    ASSERT_EQ(callee_count(), 1U);
    leg &ours = callee();
    ASSERT_OK(ours.answer(200));
    // With our tag the next requests belong to this dialog; without it an INVITE would start
    // another call.
    next.to += ";tag=" + std::string{ours.inv->dlg->local.info->tag};

    const std::string usable = sdp();
    const struct {
        const char *method;
        const char *host;
        /// Empty for none.
        std::string description;
        const char *carrier;
        std::string below = {};
    } steps[]{
        {"ACK", "127.0.0.2", "", "127.0.0.2"},
        {"UPDATE", "127.0.0.9", "", "127.0.0.2"},
        {"INVITE", "127.0.0.10", usable, "127.0.0.10"},
        {"ACK", "127.0.0.11", "", "127.0.0.10"},
        {"UPDATE", "127.0.0.12", usable, "192.0.2.8",
         "Via: SIP/2.0/UDP 10.1.1.1;received=192.0.2.8;branch=z9hG4bKphone\r\n"},
        // It asks for our offer, and its ACK brings the answer.
        {"INVITE", "127.0.0.13", "", "192.0.2.8"},
        {"ACK", "127.0.0.14", usable, "127.0.0.14"},
        // Refused, so not in force.
        {"UPDATE", "127.0.0.15", sdp("18"), "127.0.0.14"},
    };
    for (const auto &step : steps) {
        next.method = step.method;
        // Adds 1 for anything but an ACK, which must repeat the number of its INVITE. From n, the
        // first four steps have n, n + 1, n + 2 and n + 2.
        next.cseq += next.method != "ACK";
        // The ACK of a 200 is a transaction of its own and needs another branch. As it shares the
        // INVITE's number, the suffix sets them apart: "z9hG4bKstep5" and "z9hG4bKstep5ack".
        next.branch = "z9hG4bKstep" + std::to_string(next.cseq) + (next.method == "ACK" ? "ack" : "");
        next.via = std::string{"SIP/2.0/UDP "} + step.host + ";rport";
        next.extra = step.below + contact(step.host) + (step.description.empty() ? "" : sdp_type);
        next.content = step.description;
        send(step.host, next.text());
        EXPECT_EQ(carrier(ours), step.carrier) << step.method << ' ' << step.host;
    }
    // The refused UPDATE has not ended the call.
    EXPECT_EQ(ours.state(), XQSIP_INV_STATE_CONFIRMED);
    drop(ours);
}

} // namespace
