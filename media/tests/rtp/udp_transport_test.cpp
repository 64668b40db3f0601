#include "media_rig.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/process.hpp>
#include <tests/support/steering.hpp>
#include <xqmedia/transport/remote_peer_internal.hpp>
#include <xqmedia/transport/udp_transport.hpp>

#include <functional>
#include <random>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

/// Neither RTP nor STUN: what a peer's own packets may be, as far as a transport cares.
const packet hello{'h', 'i'};

constexpr std::uint32_t newcomer_ssrc = 0x5eed;

/// One that a sender of PCMU could have sent.
packet rtp(std::uint16_t seq, std::uint8_t pt = 0, std::uint32_t ssrc = newcomer_ssrc)
{
    return rtp_packet({.pt = pt, .seq = seq, .ts = seq * 160u, .ssrc = ssrc}, packet(160, 0xff));
}

/// Numbered from `first` to `last`.
std::vector<packet> rtp_run(std::uint16_t first, std::uint16_t last, std::uint8_t pt = 0,
                            std::uint32_t ssrc = newcomer_ssrc)
{
    std::vector<packet> list;
    for (std::uint16_t seq = first; seq <= last; ++seq)
        list.push_back(rtp(seq, pt, ssrc));
    return list;
}

std::vector<packet> joined(std::vector<packet> first, const std::vector<packet> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// An empty receiver report (RFC 3550 6.4.2) from this SSRC.
packet receiver_report(std::uint32_t ssrc)
{
    packet report(8);
    xq::byte_writer{report}.u8(0x80).u8(201).be16(1).be32(ssrc);
    return report;
}

/// Of this size, and not taken for STUN.
packet datagram(std::size_t size)
{
    packet bytes(size);
    bytes.front() = 0x80;
    return bytes;
}

std::vector<packet> random_datagrams(std::size_t count)
{
    std::minstd_rand random{19};
    std::vector<packet> list(count);
    for (packet &bytes : list) {
        bytes.resize(12 + random() % 200);
        std::ranges::generate(bytes, [&] { return static_cast<std::uint8_t>(random()); });
    }
    return list;
}

/// What holds for UDP, and for ICE with a peer that does not speak it.
class PlainPeer : public media_rig, public testing::WithParamInterface<xqmedia_transport_type> {
protected:
    PlainPeer() { EXPECT_OK(xqmedia_transport_attach(transport.get(), peer.address(), {}, sink.receiver())); }

    const steered_random nothing_doubled;
    udp_peer peer{5000};
    udp_peer peer_rtcp{5001};
    packet_sink sink;
    xqmedia::owned_transport transport = GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? udp_transport() : ice_transport();
    const xqmedia_sock_info own = info_of(transport.get()).sock_info;

    /// Sends PCMU numbered from `first` to `last` from `sender`.
    void send_run(udp_peer &sender, std::uint16_t first, std::uint16_t last, std::uint32_t ssrc = newcomer_ssrc)
    {
        for (const packet &each : rtp_run(first, last, 0, ssrc))
            sender.send(own.rtp_addr_name, each);
    }

    /// At the start of a call, a run from another host takes a signalled address that could have reached us only once
    /// that has been silent for the fallback time, and one from another port of its host after the head start: `send`
    /// sends all but the last packet, `send_last` the last.
    static void send_lasting(xqmedia_transport *tested, steered_clock &clock, const std::function<void()> &send,
                             const std::function<void()> &send_last,
                             std::chrono::nanoseconds lasting = xqmedia::fallback_time)
    {
        send();
        await_judged(tested);
        clock.advance(lasting);
        send_last();
    }

    /// Three reports from the sender of the RTP in use move the RTCP address to their source, 127.0.0.1:7777: only the
    /// third is handed on, as the others came from a stranger's address, and our next report goes there.
    void expect_rtcp_learnt_from(udp_peer &nat_rtcp, const log_capture &log)
    {
        for (int i = 0; i < 3; ++i)
            nat_rtcp.send(own.rtcp_addr_name, receiver_report(newcomer_ssrc));
        EXPECT_EQ(sink.await_rtcp(receiver_report(newcomer_ssrc)).size(), 1u);
        ASSERT_TRUE(wait_until([&] { return log.contains("Remote RTCP address switched to 127.0.0.1:7777"); }));
        ASSERT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
        EXPECT_TRUE(nat_rtcp.receive());
    }
};

TEST_P(PlainPeer, IsFollowedBehindANatAfterTenRtpOrThreeRtcpPackets)
{
    steered_clock clock{steered_clock::running};
    udp_peer nat{6000}, nat_predicted{6001}, nat_rtcp{7777};
    const auto send_from_nat = [&](std::uint16_t first, std::uint16_t last) { send_run(nat, first, last); };

    send_from_nat(1, 9);
    peer.send(own.rtp_addr_name, hello);
    EXPECT_EQ(sink.await_rtp(hello), std::vector<packet>{hello});
    // Once quiet, the peer may have moved. The count starts again after its packet.
    clock.advance(1s);
    send_from_nat(10, 20);
    EXPECT_EQ(sink.await_rtp(rtp(20)), (std::vector<packet>{rtp(19), rtp(20)}));
    EXPECT_EQ(info_of(transport.get()).rtp_source, nat.address());

    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    ASSERT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
    EXPECT_TRUE(nat.receive());
    EXPECT_TRUE(nat_predicted.receive());

    const log_capture log;
    expect_rtcp_learnt_from(nat_rtcp, log);
    EXPECT_FALSE(peer.receive(0ms) || peer_rtcp.receive(0ms));
}

struct newcomer_case {
    const char *name;
    /// How long before the newcomer the peer was last heard; none when it never was.
    std::optional<std::chrono::milliseconds> peer_heard;
    std::vector<packet> sent;
    /// Of the packet that makes the newcomer the remote address; none when none does.
    std::optional<std::size_t> switch_at;
    bool rtcp = false;
    /// What the peer sent when it was heard; neither RTP nor a report when none.
    std::optional<packet> peers;
    /// Before the peer is heard, all of it comes at once, not over the half second that a run then takes.
    bool at_once = false;
    /// The newcomer is on the peer's host, 127.0.0.1; else on 127.0.0.3, which signalling never named.
    bool peer_host = false;
};

constexpr std::uint32_t peer_ssrc = 0xbeef;

const std::vector<packet> three_reports{receiver_report(1), receiver_report(2), receiver_report(3)};

const newcomer_case newcomer_cases[] = {
    {"ten in a row before the peer is heard", {}, rtp_run(1, 10), 9},
    {"a hundred in less than half a second before the peer is heard", {}, rtp_run(1, 100), {}, false, {}, true},
    {"nine are not enough", {}, rtp_run(1, 9), {}},
    {"the peer still sends", 900ms, rtp_run(1, 100), {}},
    // Inside the window that the media start opened, another port of the peer's host takes the address once the peer
    // has fallen quiet, whatever its SSRC.
    {"another port of the peer's host once the peer has fallen quiet",
     1000ms,
     rtp_run(1, 10),
     9,
     false,
     {},
     false,
     true},
    {"another port of the peer's host while the peer still sends", 900ms, rtp_run(1, 100), {}, false, {}, false, true},
    {"another host once the peer has fallen quiet", 1000ms, rtp_run(1, 100), {}},
    {"a type of the peer's description", {}, rtp_run(1, 10, 8), 9},
    {"a type of neither description", {}, rtp_run(1, 10, 18), {}},
    {"a copy neither counts nor breaks the run", {}, joined(rtp_run(1, 3), rtp_run(3, 10)), 10},
    {"a gap starts the run again", {}, joined(rtp_run(1, 5), rtp_run(7, 16)), 14},
    {"another SSRC starts the run again", {}, joined(rtp_run(1, 3, 0, 1), rtp_run(4, 13)), 12},
    {"random bytes never count", {}, random_datagrams(300), {}},
    // RTCP is learnt only after RTP, and from the sender whose RTP is in use.
    {"three reports before any RTP", {}, std::vector<packet>(3, receiver_report(newcomer_ssrc)), {}, true},
    {"reports while the peer's still come", 10s, three_reports, {}, true},
    {"RTP is no report", {}, rtp_run(1, 3), {}, true},
    // Once the peer's packets have told who it is, only what goes on from them counts: a move keeps both.
    {"another SSRC than the peer's", 2s, rtp_run(101, 300), {}, false, rtp(100, 0, peer_ssrc)},
    {"the peer's SSRC, going on", 2s, rtp_run(101, 110, 0, peer_ssrc), 9, false, rtp(100, 0, peer_ssrc)},
    {"the peer's SSRC after a few lost", 2s, rtp_run(120, 129, 0, peer_ssrc), 9, false, rtp(100, 0, peer_ssrc)},
    {"the peer's SSRC, numbered afresh", 2s, rtp_run(1000, 1100, 0, peer_ssrc), {}, false, rtp(100, 0, peer_ssrc)},
    // A NAT that gives the peer a new port after an outage: it lost what it sent meanwhile, one packet in 10 ms or so.
    {"the peer's SSRC after a 2 s outage", 2s, rtp_run(201, 210, 0, peer_ssrc), 9, false, rtp(100, 0, peer_ssrc)},
    {"more lost than a 2 s outage loses", 2s, rtp_run(340, 349, 0, peer_ssrc), {}, false, rtp(100, 0, peer_ssrc)},
    {"at most 3000 lost, however long the outage", 60s, rtp_run(3100, 3109, 0, peer_ssrc), 9, false,
     rtp(100, 0, peer_ssrc)},
    {"not 3001", 60s, rtp_run(3101, 3110, 0, peer_ssrc), {}, false, rtp(100, 0, peer_ssrc)},
    {"the peer's SSRC, numbered from the past", 2s, rtp_run(60, 100, 0, peer_ssrc), {}, false, rtp(100, 0, peer_ssrc)},
    {"the peer's SSRC, a few lost, while the peer still sends",
     900ms,
     rtp_run(102, 200, 0, peer_ssrc),
     {},
     false,
     rtp(100, 0, peer_ssrc)},
    // A NAT that rebinds without an outage: the new mapping carries the very next number, and is followed at once.
    {"the peer's SSRC with the next number, before the peer is quiet", 900ms, rtp_run(101, 110, 0, peer_ssrc), 9, false,
     rtp(100, 0, peer_ssrc)},
    {"a gap in the run starts it again", 2s, joined(rtp_run(101, 105, 0, peer_ssrc), rtp_run(107, 116, 0, peer_ssrc)),
     14, false, rtp(100, 0, peer_ssrc)},
    {"the peer's reports, once they have stopped, but no RTP",
     11s,
     std::vector<packet>(3, receiver_report(9)),
     {},
     true},
    {"another's reports, once the peer's have stopped", 11s, three_reports, {}, true},
};

// Nothing authenticates the peer, so only a run of real media, sent when the peer is silent, moves its address.
TEST_P(PlainPeer, FollowsANewSourceOnlyForARunOfMediaWhileThePeerIsQuiet)
{
    // Frozen, so that a slow machine cannot make the peer seem quiet.
    steered_clock clock;
    for (const newcomer_case &each : newcomer_cases) {
        SCOPED_TRACE(each.name);
        xqmedia::owned_transport tested = GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? udp_transport() : ice_transport();
        const xqmedia_sdp_session *local = sdp("m=audio 4000 RTP/AVP 0 101\n");
        ASSERT_OK(xqmedia_transport_media_start(tested.get(), pool(), local, sdp("m=audio 5000 RTP/AVP 8 101\n"), 0));
        packet_sink heard;
        ASSERT_OK(xqmedia_transport_attach(tested.get(), peer.address(), {}, heard.receiver()));

        udp_peer &old = each.rtcp ? peer_rtcp : peer;
        const xq_sockaddr port =
            each.rtcp ? info_of(tested.get()).sock_info.rtcp_addr_name : info_of(tested.get()).sock_info.rtp_addr_name;
        const auto await = [&](const packet &last) {
            return each.rtcp ? heard.await_rtcp(last) : heard.await_rtp(last);
        };
        const packet peers = each.peers ? *each.peers : each.rtcp ? receiver_report(9) : hello;
        if (each.peer_heard) {
            old.send(port, peers);
            ASSERT_EQ(await(peers), std::vector<packet>{peers});
            clock.advance(*each.peer_heard);
        }

        const log_capture log;
        udp_peer newcomer{address(each.peer_host ? "127.0.0.1" : "127.0.0.3", 0)};
        const auto send_from = [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i)
                newcomer.send(port, each.sent[i]);
        };
        if (each.peer_heard || each.rtcp || each.at_once) {
            send_from(0, each.sent.size());
        } else {
            // A run takes half a second here: the peer's description gives a loopback address, which could reach us.
            send_lasting(
                tested.get(), clock, [&] { send_from(0, each.sent.size() - 1); },
                [&] { send_from(each.sent.size() - 1, each.sent.size()); });
        }
        const auto send = each.rtcp ? xqmedia_transport_send_rtcp : xqmedia_transport_send_rtp;
        if (each.switch_at) {
            const std::vector delivered = await(each.sent.back());
            EXPECT_EQ(delivered, std::vector<packet>(each.sent.begin() + *each.switch_at, each.sent.end()));
            const std::string switched =
                " address switched to " + std::string{xq::address_text{newcomer.address()}.c_str()};
            ASSERT_TRUE(wait_until([&] { return log.contains(switched); }));
            ASSERT_OK(send(tested.get(), hello));
            EXPECT_TRUE(newcomer.receive());
        } else {
            // It follows every packet of the newcomer's on the same socket.
            old.send(port, peers);
            await(peers);
            ASSERT_OK(send(tested.get(), hello));
            EXPECT_TRUE(old.receive());
            EXPECT_FALSE(newcomer.receive(0ms));
        }
    }
}

// A NAT that gives the talking peer a new mapping: its packets come from the new one before the old has fallen quiet.
TEST_P(PlainPeer, FollowsAPeerThatMovesWhileItTalks)
{
    steered_clock clock;
    peer.send(own.rtp_addr_name, rtp(100, 0, peer_ssrc));
    ASSERT_EQ(sink.await_rtp(rtp(100, 0, peer_ssrc)).size(), 1u);

    const log_capture log;
    udp_peer moved;
    const auto send_from_moved = [&](std::uint16_t first, std::uint16_t last) {
        send_run(moved, first, last, peer_ssrc);
    };
    send_from_moved(103, 140);
    // The old mapping's last packets, which arrive late, tell when the new one's have been seen.
    peer.send(own.rtp_addr_name, hello);
    EXPECT_EQ(sink.await_rtp(hello), std::vector<packet>{hello});
    clock.advance(999ms);
    send_from_moved(141, 160);
    peer.send(own.rtp_addr_name, packet{0x80});
    EXPECT_EQ(sink.await_rtp({0x80}), std::vector<packet>{{0x80}});
    EXPECT_FALSE(log.contains("Remote RTP address switched"));

    // Now the old mapping is quiet, and the numbers went on all the while.
    clock.advance(1s);
    send_from_moved(161, 170);
    EXPECT_EQ(sink.await_rtp(rtp(170, 0, peer_ssrc)), std::vector<packet>{rtp(170, 0, peer_ssrc)});
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(moved.receive());
}

// RFC 3550 6.4.1 would let a stranger's report tell us how our packets fare; it reaches no statistics.
TEST_P(PlainPeer, HandsOnReportsOnlyFromThePeer)
{
    udp_peer stranger;
    for (const std::uint8_t ssrc : {1, 2})
        stranger.send(own.rtcp_addr_name, receiver_report(ssrc));
    peer_rtcp.send(own.rtcp_addr_name, receiver_report(9));
    EXPECT_EQ(sink.await_rtcp(receiver_report(9)), std::vector<packet>{receiver_report(9)});

    steered_clock clock{steered_clock::running};
    const log_capture log;
    clock.advance(20s);
    // Quiet for long enough, yet a stranger's reports carry another sender's SSRC.
    for (const std::uint8_t ssrc : {1, 1, 2, 1, 3, 4})
        stranger.send(own.rtcp_addr_name, receiver_report(ssrc));
    peer_rtcp.send(own.rtcp_addr_name, receiver_report(9));
    EXPECT_EQ(sink.await_rtcp(receiver_report(9)), std::vector<packet>{receiver_report(9)});
    EXPECT_FALSE(log.contains("Remote RTCP address switched"));
}

// A stranger whose run arrives before the peer's first packet takes the address, as anyone may before the peer has
// been heard; the peer's run from the address of its description takes it back at once, and keeps it.
TEST_P(PlainPeer, GivesTheAddressBackToARunFromTheSignalledAddress)
{
    steered_clock clock;
    udp_peer stranger{address("127.0.0.2", 0)};
    udp_peer stranger_rtcp{address("127.0.0.2", 0)};
    const log_capture log;
    send_lasting(
        transport.get(), clock, [&] { send_run(stranger, 1, 9, 0xf00); }, [&] { send_run(stranger, 10, 10, 0xf00); });
    ASSERT_EQ(sink.await_rtp(rtp(10, 0, 0xf00)).size(), 1u);
    for (int i = 0; i < 3; ++i)
        stranger_rtcp.send(own.rtcp_addr_name, receiver_report(0xf00));
    ASSERT_EQ(sink.await_rtcp(receiver_report(0xf00)).size(), 1u);
    ASSERT_TRUE(wait_until([&] { return log.contains("Remote RTCP address switched to 127.0.0.2"); }));

    // The stranger goes on sending all the while.
    std::uint16_t stranger_seq = 11;
    for (std::uint16_t seq = 1; seq <= 10; ++seq) {
        send_run(stranger, stranger_seq, stranger_seq, 0xf00);
        ++stranger_seq;
        send_run(peer, seq, seq, peer_ssrc);
    }
    // The stranger's are still taken until then, and the peer's are held back.
    const std::vector got = sink.await_rtp(rtp(10, 0, peer_ssrc));
    for (std::uint16_t seq = 1; seq < 10; ++seq)
        EXPECT_EQ(std::ranges::count(got, rtp(seq, 0, peer_ssrc)), 0) << seq;
    ASSERT_TRUE(
        wait_until([&] { return log.contains("Remote RTP address switched to 127.0.0.1:5000, the signalled"); }));
    EXPECT_TRUE(log.contains("Remote RTCP address switched to signalled address 127.0.0.1:5001"));
    while (stranger.receive(0ms) || stranger_rtcp.receive(0ms)) {
    }

    // Nothing moves it now, not even the stranger's run while the peer is silent.
    clock.advance(2s);
    send_run(stranger, stranger_seq, stranger_seq + 100, 0xf00);
    send_run(peer, 11, 11, peer_ssrc);
    EXPECT_EQ(sink.await_rtp(rtp(11, 0, peer_ssrc)), std::vector<packet>{rtp(11, 0, peer_ssrc)});
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    ASSERT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
    EXPECT_TRUE(peer.receive());
    EXPECT_TRUE(peer_rtcp.receive()) << "our reports go to the peer";
    EXPECT_FALSE(stranger.receive(0ms) || stranger_rtcp.receive(0ms));
    EXPECT_EQ(log.count("Remote RTP address switched"), 2u);
}

std::atomic<int> took_back_calls = 0;

// A caller whose description could reach us sends its first packet 0.6 s late, while a stranger sprays: the stranger is
// learnt after the head start and gets our media until the caller wins back, and is then told of. After the win-back,
// the caller's NAT moves it after a 2 s outage, its SSRC and numbers going on: followed.
TEST_P(PlainPeer, TellsTheReceiverWhenThePeerTakesItsAddressBackAndFollowsItsMoveAfterwards)
{
    steered_clock clock;
    packet_sink heard;
    xqmedia_transport_receiver receiver = heard.receiver();
    receiver.on_peer_took_back = [](void *) { ++took_back_calls; };
    took_back_calls = 0;
    xqmedia::owned_transport tested = GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? udp_transport() : ice_transport();
    const xq_sockaddr port = info_of(tested.get()).sock_info.rtp_addr_name;
    ASSERT_OK(xqmedia_transport_attach(tested.get(), peer.address(), {}, receiver));
    udp_peer stranger{address("127.0.0.3", 0)};
    std::uint16_t stranger_seq = 1;
    std::size_t stranger_got = 0;
    const auto tick = [&] {
        clock.advance(20ms);
        stranger.send(port, rtp(stranger_seq++, 0, 0xf00));
        await_judged(tested.get());
        ASSERT_OK(xqmedia_transport_send_rtp(tested.get(), hello));
    };
    for (auto waited = 0ms; waited < xqmedia::fallback_time + 600ms; waited += 20ms)
        tick();
    while (stranger.receive(0ms))
        ++stranger_got;
    EXPECT_GT(stranger_got, 0u) << "learnt once the peer had been silent for the fallback time";
    for (std::uint16_t seq = 1; seq <= 10; ++seq) {
        tick();
        peer.send(port, rtp(seq, 0, peer_ssrc));
    }
    const std::vector<packet> won_back = heard.await_rtp(rtp(10, 0, peer_ssrc));
    ASSERT_FALSE(won_back.empty()) << "the peer's run was never handed on";
    EXPECT_EQ(won_back.back(), rtp(10, 0, peer_ssrc));
    EXPECT_TRUE(wait_until([] { return took_back_calls == 1; })) << took_back_calls;
    while (stranger.receive(0ms)) {
    }
    ASSERT_OK(xqmedia_transport_send_rtp(tested.get(), hello));
    EXPECT_TRUE(peer.receive());
    EXPECT_FALSE(stranger.receive(0ms));

    clock.advance(2s);
    udp_peer moved;
    for (const packet &each : rtp_run(110, 119, 0, peer_ssrc))
        moved.send(port, each);
    EXPECT_EQ(heard.await_rtp(rtp(119, 0, peer_ssrc)), std::vector<packet>{rtp(119, 0, peer_ssrc)});
    ASSERT_OK(xqmedia_transport_send_rtp(tested.get(), hello));
    EXPECT_TRUE(moved.receive());
    EXPECT_EQ(took_back_calls, 1) << "the peer moved; nobody took anything back";
}

// The rule itself, with sources that no socket of this host could have: a NAT'd peer is learnt, and then a run comes
// from the address of its description.
TEST(RemotePeer, WinsBackOnlyFromASignalledAddressThatCouldReachUs)
{
    steered_clock clock;
    const std::pair<const char *, bool> signalled_addresses[] = {{"127.0.0.9", true}, {"10.0.0.9", false}};
    const xq_sockaddr nat = address("192.0.2.1", 40000);
    for (const auto &[text, wins_back] : signalled_addresses) {
        SCOPED_TRACE(text);
        const xq_sockaddr signalled = address(text, 5000);
        const xqmedia::signalled_peer description{signalled, xqmedia::next_port(signalled), 0,
                                                  xqmedia::could_reach_directly(signalled, {})};
        xqmedia::remote_peer peer{description};
        const auto follow = [&](const xq_sockaddr &source, std::uint16_t first, std::uint32_t ssrc) {
            auto verdict = xqmedia::remote_peer::source_verdict::stranger;
            for (std::uint16_t seq = first; seq < first + 10; ++seq) {
                // Over the half second that a run takes before a signalled address that could reach us is heard.
                if (seq == first + 9)
                    clock.advance(500ms);
                verdict = peer.follow_rtp(source, rtp(seq, 0, ssrc), xqmedia::any_payload_type(), "test");
            }
            return verdict;
        };
        // Where the description names a host that could send to us, a sender elsewhere is learnt only once that host
        // has been silent for long.
        if (wins_back)
            clock.advance(xqmedia::fallback_time);
        EXPECT_EQ(follow(nat, 1, peer_ssrc), xqmedia::remote_peer::source_verdict::switched);
        EXPECT_EQ(follow(signalled, 1, newcomer_ssrc) == xqmedia::remote_peer::source_verdict::switched, wins_back);
        EXPECT_EQ(peer.rtp, wins_back ? signalled : nat);
    }
}

// A stranger that speaks first to the callee, and then passes on whatever either end sends it, would sit between them
// for the whole call if the caller learnt it before the callee had won its own side back. Each end sends every 20 ms
// from the address of its description; what the stranger passes on arrives at once.
TEST(RemotePeer, AStrangerInTheMiddleIsLeftOutWithinASecond)
{
    steered_clock clock;
    const xq_sockaddr caller_address = address("127.0.0.1", 4000);
    const xq_sockaddr callee_address = address("127.0.0.1", 5000);
    const xq_sockaddr stranger = address("127.0.0.3", 6000);
    const auto described = [](const xq_sockaddr &at) {
        return xqmedia::signalled_peer{at, xqmedia::next_port(at), 0, xqmedia::could_reach_directly(at, {})};
    };
    xqmedia::remote_peer caller{described(callee_address)};
    xqmedia::remote_peer callee{described(caller_address)};
    bool relaying = false;
    const std::function<void(const xq_sockaddr &, const xq_sockaddr &, const packet &)> deliver =
        [&](const xq_sockaddr &from, const xq_sockaddr &to, const packet &bytes) {
            if (to == stranger) {
                relaying = true;
                deliver(stranger, from == caller_address ? callee_address : caller_address, bytes);
            } else {
                (to == caller_address ? caller : callee).follow_rtp(from, bytes, xqmedia::any_payload_type(), "test");
            }
        };

    // Its spray, from before the call, until anything reaches it: both ends are silent for longer than the time after
    // which a sender elsewhere than the peer's hosts is learnt.
    std::uint16_t stranger_seq = 1;
    const auto spray = [&] {
        if (!relaying)
            deliver(stranger, callee_address, rtp(stranger_seq++, 0, 0xbad));
    };
    for (auto waited = 0ms; waited < xqmedia::fallback_time + 600ms; waited += 20ms, clock.advance(20ms))
        spray();
    ASSERT_EQ(callee.rtp, stranger) << "nothing was heard before it";

    // Both send from the answer on, the callee first in each round: the stranger passes its packets on to the caller as
    // the caller's reach the callee directly.
    std::uint16_t seq = 1;
    for (int tick = 0; tick < 50; ++tick, ++seq, clock.advance(20ms)) {
        spray();
        deliver(callee_address, callee.rtp, rtp(seq, 0, peer_ssrc));
        deliver(caller_address, caller.rtp, rtp(seq, 0, newcomer_ssrc));
    }
    EXPECT_EQ(caller.rtp, callee_address);
    EXPECT_EQ(callee.rtp, caller_address);
}

// A trickle from a stranger, numbered its own way, breaks no run of the peer's, from one port or from many.
TEST_P(PlainPeer, LearnsANatdPeerWhileAStrangerTrickles)
{
    steered_clock clock;
    // One of the stranger's for every 5 of the peer's (10 a second against 50) or every 2, from one port or from more
    // ports than there are runs counted.
    const std::pair<std::size_t, std::uint16_t> trickles[] = {{1, 5}, {8, 5}, {8, 2}};
    for (const auto &trickle : trickles) {
        // Named, not bound, so that the sending below may capture them.
        const std::size_t ports = trickle.first;
        const std::uint16_t every = trickle.second;
        SCOPED_TRACE(std::to_string(ports) + " ports, one in " + std::to_string(every));
        xqmedia::owned_transport tested = GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? udp_transport() : ice_transport();
        packet_sink heard;
        ASSERT_OK(xqmedia_transport_attach(tested.get(), peer.address(), {}, heard.receiver()));
        const xq_sockaddr port = info_of(tested.get()).sock_info.rtp_addr_name;
        std::vector<udp_peer> strangers(ports);
        udp_peer nat;
        std::uint16_t stranger_seq = 1;
        const auto send_from_both = [&](std::uint16_t first, std::uint16_t last) {
            for (std::uint16_t seq = first; seq <= last; ++seq, ++stranger_seq) {
                if (seq % every == 0)
                    strangers[stranger_seq % ports].send(port, rtp(stranger_seq, 0, 0xf00 + stranger_seq % ports));
                nat.send(port, rtp(seq, 0, peer_ssrc));
            }
        };
        send_lasting(
            tested.get(), clock, [&] { send_from_both(1, 9); }, [&] { send_from_both(10, 10); }, xqmedia::head_start);
        EXPECT_EQ(heard.await_rtp(rtp(10, 0, peer_ssrc)), std::vector<packet>{rtp(10, 0, peer_ssrc)});
        ASSERT_OK(xqmedia_transport_send_rtp(tested.get(), hello));
        EXPECT_TRUE(nat.receive());
    }
}

// At the answer after early media, the peer's media may come from elsewhere, with another SSRC: the answer opens the
// window, which stays open until a run from where signalling points has been accepted.
TEST_P(PlainPeer, LearnsAfreshAtTheAnswerAfterEarlyMedia)
{
    steered_clock clock;
    const xqmedia_sdp_session *local = sdp("m=audio 4000 RTP/AVP 0\n");
    const xqmedia_sdp_session *early = sdp("m=audio 5000 RTP/AVP 0\n");
    ASSERT_OK(xqmedia_transport_media_start(transport.get(), pool(), local, early, 0));
    // A run from the address in use closes the window that the media start opened.
    send_run(peer, 1, 10, peer_ssrc);
    ASSERT_EQ(sink.await_rtp(rtp(10, 0, peer_ssrc)).size(), 10u);
    clock.advance(1s);
    udp_peer moved;
    const log_capture log;

    // A refresh with the same description changes nothing: outside the window, another port of the peer's host with
    // another SSRC takes nothing.
    ASSERT_OK(xqmedia_transport_media_start(transport.get(), pool(), local, early, 0));
    send_run(moved, 1, 20);
    send_run(peer, 11, 11, peer_ssrc);
    EXPECT_EQ(sink.await_rtp(rtp(11, 0, peer_ssrc)), std::vector<packet>{rtp(11, 0, peer_ssrc)});
    clock.advance(1s);

    // Without a description: another port of the peer's host takes the address once the old one is quiet.
    ASSERT_OK(xqmedia_transport_peer_answered(transport.get(), nullptr, 0));
    send_run(moved, 21, 30);
    EXPECT_EQ(sink.await_rtp(rtp(30)), std::vector<packet>{rtp(30)});
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(moved.receive());

    // Media that start 3.5 s after the answer, from another port with another SSRC, are heard; after them the window
    // is closed again.
    udp_peer later;
    ASSERT_OK(xqmedia_transport_peer_answered(transport.get(), nullptr, 0));
    clock.advance(3500ms);
    send_run(later, 1, 10, 0xabc);
    EXPECT_EQ(sink.await_rtp(rtp(10, 0, 0xabc)), std::vector<packet>{rtp(10, 0, 0xabc)});
    clock.advance(2s);
    send_run(moved, 31, 60);
    send_run(later, 11, 11, 0xabc);
    EXPECT_EQ(sink.await_rtp(rtp(11, 0, 0xabc)), std::vector<packet>{rtp(11, 0, 0xabc)});
    EXPECT_EQ(log.count("Remote RTP address switched"), 2u);

    // With one that names the new place: it is the address at once.
    udp_peer named{address("127.0.0.1", 0)};
    const xqmedia_sdp_session *answer = sdp("m=audio " + std::to_string(named.port()) + " RTP/AVP 0\n");
    ASSERT_OK(xqmedia_transport_peer_answered(transport.get(), answer, 0));
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(named.receive());
    send_run(named, 1, 1, 0xabc);
    EXPECT_EQ(sink.await_rtp(rtp(1, 0, 0xabc)), std::vector<packet>{rtp(1, 0, 0xabc)});
}

// A new key of the SRTP in use (RFC 4568) is a new sender, which may number afresh and come from elsewhere. An a=crypto
// line that negotiation did not choose is no key of this call: a new one opens nothing.
TEST_P(PlainPeer, LearnsAfreshWhenThePeersKeyInUseChanges)
{
    steered_clock clock;
    const auto crypto = [](char key) {
        return "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(40, key) + "\n";
    };
    const auto keyed = [&](char key) { return sdp("m=audio 5000 RTP/AVP 0\n" + crypto(key)); };
    for (const bool in_use : {false, true}) {
        SCOPED_TRACE(in_use ? "the key in use" : "a key that the call does not use");
        xqmedia::owned_transport tested = GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? udp_transport() : ice_transport();
        const xq_sockaddr port = info_of(tested.get()).sock_info.rtp_addr_name;
        const xqmedia_sdp_session *local = sdp("m=audio 4000 RTP/AVP 0\n" + (in_use ? crypto('z') : ""));
        ASSERT_OK(xqmedia_transport_media_start(tested.get(), pool(), local, keyed('a'), 0));
        packet_sink heard;
        ASSERT_OK(xqmedia_transport_attach(tested.get(), peer.address(), {}, heard.receiver()));
        for (const packet &each : rtp_run(1, 10, 0, peer_ssrc))
            peer.send(port, each);
        ASSERT_EQ(heard.await_rtp(rtp(10, 0, peer_ssrc)).size(), 10u);
        clock.advance(1s);

        const log_capture log;
        udp_peer rekeyed;
        ASSERT_OK(xqmedia_transport_media_start(tested.get(), pool(), local, keyed('b'), 0));
        for (const packet &each : rtp_run(1, 10))
            rekeyed.send(port, each);
        if (!in_use) {
            peer.send(port, rtp(11, 0, peer_ssrc));
            EXPECT_EQ(heard.await_rtp(rtp(11, 0, peer_ssrc)), std::vector<packet>{rtp(11, 0, peer_ssrc)});
            EXPECT_FALSE(log.contains("Remote RTP address switched"));
            continue;
        }
        EXPECT_EQ(heard.await_rtp(rtp(10)), std::vector<packet>{rtp(10)});

        // The same key again changes nothing, and the window closed with the switch: only the SSRC now heard counts.
        ASSERT_OK(xqmedia_transport_media_start(tested.get(), pool(), local, keyed('b'), 0));
        clock.advance(3s);
        udp_peer stranger;
        for (const packet &each : rtp_run(1, 20, 0, 0xf00))
            stranger.send(port, each);
        rekeyed.send(port, rtp(11));
        EXPECT_EQ(heard.await_rtp(rtp(11)), std::vector<packet>{rtp(11)});
        EXPECT_EQ(log.count("Remote RTP address switched"), 1u);
    }
}

// RFC 3550 6.4.1 would let a stranger's reports draw ours, which tell the peer's SSRC and numbers.
TEST_P(PlainPeer, LearnsRtcpOnlyFromTheSenderOfTheRtpInUse)
{
    steered_clock clock{steered_clock::running};
    udp_peer nat{6000}, nat_rtcp{7777}, stranger_rtcp;
    const log_capture log;
    send_lasting(
        transport.get(), clock, [&] { send_run(nat, 1, 9); }, [&] { send_run(nat, 10, 10); });
    ASSERT_EQ(sink.await_rtp(rtp(10)).size(), 1u);
    for (int i = 0; i < 5; ++i)
        stranger_rtcp.send(own.rtcp_addr_name, receiver_report(0xf00));
    expect_rtcp_learnt_from(nat_rtcp, log);
    EXPECT_FALSE(stranger_rtcp.receive(0ms));
}

// Packets that are held back say so, at most once in 10 s.
TEST_P(PlainPeer, SaysOnceInTenSecondsWhyItHoldsPacketsBack)
{
    steered_clock clock;
    send_run(peer, 1, 1, peer_ssrc);
    ASSERT_EQ(sink.await_rtp(rtp(1, 0, peer_ssrc)).size(), 1u);
    udp_peer stranger{address("127.0.0.3", 0)};
    const log_capture log{4};
    const std::string from = "from " + std::string{xq::address_text{stranger.address()}.c_str()};
    send_run(stranger, 1, 50);
    send_run(peer, 2, 2, peer_ssrc);
    ASSERT_EQ(sink.await_rtp(rtp(2, 0, peer_ssrc)).size(), 1u);
    EXPECT_EQ(log.count("Held back"), 1u);
    EXPECT_TRUE(log.contains("Held back 1 RTP packet from other sources, the latest " + from + ": another SSRC"));

    clock.advance(10s);
    send_run(stranger, 51, 51);
    send_run(peer, 3, 3, peer_ssrc);
    ASSERT_EQ(sink.await_rtp(rtp(3, 0, peer_ssrc)).size(), 1u);
    EXPECT_TRUE(log.contains("Held back 50 RTP packets from other sources, the latest " + from + ": another SSRC"))
        << log.text();
}

TEST_P(PlainPeer, TakesStunForNoMediaAndNoReasonToFollowItsSource)
{
    const log_capture log;
    udp_peer checker;
    // A Binding request (RFC 5389 6), ten times to each port, enough to move both addresses were it media.
    const packet request = from_hex<packet>("0001 0000 2112a442 000102030405060708090a0b");
    for (int i = 0; i < 10; ++i) {
        checker.send(own.rtp_addr_name, request);
        checker.send(own.rtcp_addr_name, request);
    }
    peer.send(own.rtp_addr_name, hello);
    peer_rtcp.send(own.rtcp_addr_name, hello);

    EXPECT_EQ(sink.await_rtp(hello), std::vector<packet>{hello});
    EXPECT_EQ(sink.await_rtcp(hello), std::vector<packet>{hello});
    EXPECT_EQ(log.count("Ignored STUN packet from " + std::string{xq::address_text{checker.address()}.c_str()}), 20u);
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(peer.receive());
    EXPECT_FALSE(info_of(transport.get()).rtp_source == checker.address());
}

TEST_P(PlainPeer, LosesRtpButNeverRtcpWhenAskedTo)
{
    const log_capture log;
    EXPECT_EQ(xqmedia_transport_simulate_lost(transport.get(), XQMEDIA_DIR_ENCODING, 101), XQ_EINVAL);
    ASSERT_OK(xqmedia_transport_simulate_lost(transport.get(), XQMEDIA_DIR_ENCODING_DECODING, 100));

    EXPECT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
    EXPECT_TRUE(peer_rtcp.receive());
    EXPECT_FALSE(peer.receive(0ms));
    peer.send(own.rtp_addr_name, hello);
    ASSERT_TRUE(wait_until([&] { return log.contains("RX RTP packet dropped because of pkt lost simulation"); }));

    ASSERT_OK(xqmedia_transport_simulate_lost(transport.get(), XQMEDIA_DIR_DECODING, 0));
    peer.send(own.rtp_addr_name, packet{0x80});
    EXPECT_EQ(sink.await_rtp({0x80}).size(), 1u);
}

TEST_P(PlainPeer, RefusesASecureLineUnlessAWrapperSpeaksForIt)
{
    const xqmedia_sdp_session *offer = sdp("m=audio 5000 RTP/SAVP 0\n");
    for (const unsigned options : {0u, unsigned{XQMEDIA_TRANSPORT_NO_PROTOCOL_CHECK}}) {
        xqmedia_sdp_session *answer = local_sdp(transport.get());
        ASSERT_OK(xqmedia_transport_media_create(transport.get(), pool(), options, offer, 0));
        EXPECT_EQ(xqmedia_transport_encode_sdp(transport.get(), pool(), answer, offer, 0),
                  options ? XQ_SUCCESS : XQMEDIA_SDP_EINPROTO);
        EXPECT_EQ(answer->media[0]->desc.port != 0, options != 0);
        ASSERT_OK(xqmedia_transport_media_stop(transport.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(, PlainPeer, testing::Values(XQMEDIA_TRANSPORT_TYPE_UDP, XQMEDIA_TRANSPORT_TYPE_ICE),
                         [](const auto &info) { return info.param == XQMEDIA_TRANSPORT_TYPE_UDP ? "Udp" : "Ice"; });

class UdpTransport : public media_rig {
protected:
    xq_status attach(xqmedia_transport *transport)
    {
        return xqmedia_transport_attach(transport, peer.address(), {}, sink.receiver());
    }

    udp_peer peer{5000};
    udp_peer peer_rtcp{5001};
    packet_sink sink;
};

TEST_F(UdpTransport, ServesOneStreamAtATime)
{
    const auto transport = udp_transport();
    EXPECT_TRUE(xq::same_host(info_of(transport.get()).sock_info.rtcp_addr_name, loopback(0)));
    EXPECT_EQ(xqmedia_transport_send_rtp(transport.get(), hello), XQ_EINVALIDOP);
    ASSERT_OK(attach(transport.get()));
    EXPECT_EQ(attach(transport.get()), XQ_EINVALIDOP);
    EXPECT_OK(xqmedia_transport_send_rtp(transport.get(), packet(1500)));
    EXPECT_EQ(xqmedia_transport_send_rtp(transport.get(), packet(1501)), XQ_ETOOBIG);

    xqmedia_transport_detach(transport.get());
    EXPECT_EQ(xqmedia_transport_send_rtcp(transport.get(), hello), XQ_EINVALIDOP);
    EXPECT_OK(attach(transport.get()));
}

TEST_F(UdpTransport, WithoutLearningHearsAnyoneAndAnswersOnlyThePeer)
{
    const auto transport = udp_transport(XQMEDIA_TRANSPORT_NO_ADDRESS_LEARNING);
    ASSERT_OK(attach(transport.get()));
    udp_peer stranger;
    for (std::uint8_t number = 1; number <= 20; ++number)
        stranger.send(info_of(transport.get()).sock_info.rtp_addr_name, packet{0x80, number});

    EXPECT_EQ(sink.await_rtp({0x80, 20}).size(), 20u);
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(peer.receive());
}

TEST_F(UdpTransport, AnOversizedDatagramIsAnErrorAndReceivingGoesOn)
{
    const auto transport = udp_transport();
    ASSERT_OK(attach(transport.get()));
    for (const std::size_t size : {2001, 2001, 2000})
        peer.send(info_of(transport.get()).sock_info.rtp_addr_name, datagram(size));
    for (const std::size_t size : {601, 600})
        peer_rtcp.send(info_of(transport.get()).sock_info.rtcp_addr_name, datagram(size));

    EXPECT_EQ(sink.await_rtp(datagram(2000)).size(), 1u);
    EXPECT_EQ(sink.await_rtcp(datagram(600)).size(), 1u);
    EXPECT_EQ(sink.last_error, XQ_OS_EMSGSIZE);
}

TEST_F(UdpTransport, ALastingSocketErrorDoesNotHoldUpDetach)
{
    // Every read from an unconnected stream socket fails.
    xqmedia_sock_info sockets{loopback(4000), loopback(4001)};
    ASSERT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_STREAM, 0, &sockets.rtp_sock));
    ASSERT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_DGRAM, 0, &sockets.rtcp_sock));
    xqmedia::owned_transport transport;
    ASSERT_OK(xqmedia_transport_udp_attach(endpt, "broken", sockets, 0, transport.out()));

    ASSERT_OK(attach(transport.get()));
    EXPECT_TRUE(wait_until([&] { return sink.last_error == XQ_OS_ENOTCONN; }));
    xqmedia_transport_detach(transport.get());
}

TEST_F(UdpTransport, PacketsThatMustWaitAreCopiedAndNeverOverwritten)
{
    if (!isolated())
        GTEST_SKIP() << "a link that takes no packets needs a network namespace";
    // Packets for a neighbour who never answers ARP stay charged to the socket.
    ASSERT_EQ(run({"sh", "-ec",
                   "ip link add stuck type veth peer name other; ip address add 192.0.2.1/24 dev stuck; "
                   "ip link set stuck up; ip link set other up; "
                   "ip ntable change name arp_cache dev stuck retrans 60000"})
                  .status,
              0);
    const steered_random nothing_doubled;
    const auto transport = udp_transport();
    ASSERT_OK(attach(transport.get()));
    const xq_sock sock = info_of(transport.get()).sock_info.rtcp_sock;
    ASSERT_OK(xq_sock_setsockopt(sock, XQ_SOL_SOCKET, XQ_SO_SNDBUF, 4000));
    while (xq_sock_sendto(sock, packet(1000), nullptr, 0, address("192.0.2.2", 9)) == XQ_SUCCESS) {
    }

    const xq_sockaddr destination = peer.address();
    for (const char *text : {"one", "two", "three", "four"})
        EXPECT_OK(xqmedia_transport_send_rtcp2(transport.get(), &destination, xq::as_bytes(std::string{text})));
    EXPECT_EQ(xqmedia_transport_send_rtcp2(transport.get(), &destination, hello), XQ_EBUSY);

    ASSERT_EQ(run({"ip", "link", "delete", "stuck"}).status, 0);
    for (const char *text : {"one", "two", "three", "four"})
        EXPECT_EQ(peer.receive(), text);
}

} // namespace
