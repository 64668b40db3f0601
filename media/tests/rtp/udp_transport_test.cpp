#include "media_rig.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/process.hpp>
#include <tests/support/steering.hpp>
#include <xqmedia/transport/udp_transport.hpp>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

const packet hello{1, 2, 3};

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
};

TEST_P(PlainPeer, IsFollowedBehindANatAfterTenRtpOrThreeRtcpPackets)
{
    udp_peer nat{6000}, nat_predicted{6001}, nat_rtcp{7777};
    const auto send_from_nat = [&](std::uint8_t first, std::uint8_t last) {
        for (std::uint8_t number = first; number <= last; ++number)
            nat.send(own.rtp_addr_name, packet{0x80, number});
    };

    send_from_nat(1, 9);
    peer.send(own.rtp_addr_name, hello);
    send_from_nat(1, 11);
    EXPECT_EQ(sink.await_rtp({0x80, 11}), (std::vector<packet>{hello, {0x80, 10}, {0x80, 11}}));
    EXPECT_EQ(info_of(transport.get()).rtp_source, nat.address());

    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    ASSERT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
    EXPECT_TRUE(nat.receive());
    EXPECT_TRUE(nat_predicted.receive());

    const log_capture log;
    for (const std::uint8_t number : {1, 2, 3})
        nat_rtcp.send(own.rtcp_addr_name, packet{0x80, number});
    EXPECT_EQ(sink.await_rtcp({0x80, 3}).size(), GetParam() == XQMEDIA_TRANSPORT_TYPE_UDP ? 3u : 1u);
    ASSERT_TRUE(wait_until([&] { return log.contains("Remote RTCP address switched to 127.0.0.1:7777"); }));
    ASSERT_OK(xqmedia_transport_send_rtcp(transport.get(), hello));
    EXPECT_TRUE(nat_rtcp.receive());
    EXPECT_FALSE(peer.receive(0ms) || peer_rtcp.receive(0ms));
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
        stranger.send(info_of(transport.get()).sock_info.rtp_addr_name, packet{number});

    EXPECT_EQ(sink.await_rtp({20}).size(), 20u);
    ASSERT_OK(xqmedia_transport_send_rtp(transport.get(), hello));
    EXPECT_TRUE(peer.receive());
}

TEST_F(UdpTransport, AnOversizedDatagramIsAnErrorAndReceivingGoesOn)
{
    const auto transport = udp_transport();
    ASSERT_OK(attach(transport.get()));
    for (const std::size_t size : {2001, 2001, 2000})
        peer.send(info_of(transport.get()).sock_info.rtp_addr_name, packet(size));
    for (const std::size_t size : {601, 600})
        peer.send(info_of(transport.get()).sock_info.rtcp_addr_name, packet(size));

    EXPECT_EQ(sink.await_rtp(packet(2000)).size(), 1u);
    EXPECT_EQ(sink.await_rtcp(packet(600)).size(), 1u);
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
