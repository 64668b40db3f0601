// Two streams that talk to each other through real sockets.
#include "media_rig.hpp"

#include <tests/support/log_capture.hpp>
#include <tests/support/packet_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/sound.hpp>
#include <tests/support/steering.hpp>
#include <xqmedia/audio/dsp/companding.hpp>
#include <xqnath/stun/message.hpp>
#include <xqnath/stun/wire.hpp>

#include <algorithm>
#include <random>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

struct path {
    const char *name;
    bool ice;
    /// Empty for no SRTP.
    xq_str suite;
    /// Only Alice has an ICE transport, which Bob's plain answer leaves without ICE.
    bool ice_alone = false;
};

constexpr path paths[] = {
    {"Udp", false}, {"Srtp80", false, "AES_CM_128_HMAC_SHA1_80"},   {"Srtp32", false, "AES_CM_128_HMAC_SHA1_32"},
    {"Ice", true},  {"SrtpOnIce", true, "AES_CM_128_HMAC_SHA1_80"},
};

constexpr path ice_alone_paths[] = {
    {"IceAlone", true, {}, true},
    {"SrtpOnIceAlone", true, "AES_CM_128_HMAC_SHA1_80", true},
};

class TwoStreams : public media_rig {
protected:
    struct party {
        xqmedia::owned_transport transport;
        xqmedia::owned_stream stream;
        sound heard;
    };

    void connect(const path &way)
    {
        for (party *side : {&alice, &bob}) {
            side->transport = way.ice && (!way.ice_alone || side == &alice) ? ice_transport() : udp_transport();
            if (!way.suite.empty())
                side->transport = srtp_transport(side->transport.release(), XQMEDIA_SRTP_MANDATORY, way.suite);
        }
        exchange = negotiate(alice.transport.get(), bob.transport.get());
        ASSERT_TRUE(way.ice_alone || (await_ice(alice.transport.get()) && await_ice(bob.transport.get())));
    }

    /// As after a new offer and answer: the stream carries on from the numbers of the one before.
    /// Or, with an SSRC, as a new source.
    void replace_stream(party &side, const party &peer, xq_str codec, unsigned ptime, std::uint32_t ssrc = 0)
    {
        xqmedia_stream_info info = stream_info(codec, ptime);
        const xqmedia_sock_info remote = info_of(peer.transport.get()).sock_info;
        info.remote_rtp = remote.rtp_addr_name;
        info.remote_rtcp = remote.rtcp_addr_name;
        info.ssrc = ssrc ? ssrc : &side == &alice ? 0xa11ce : 0xb0b;
        if (side.stream) {
            info.rtp_seq = stat_of(side.stream).rtp_tx_last_seq;
            info.rtp_ts = stat_of(side.stream).rtp_tx_last_ts;
        }
        side.stream.reset();
        side.stream = start_stream(info, side.transport.get());
        side.heard = {info.codec.clock_rate};
    }

    void start_streams(xq_str codec, unsigned ptime)
    {
        replace_stream(alice, bob, codec, ptime);
        replace_stream(bob, alice, codec, ptime);
    }

    /// In lockstep, so that the load on the machine has no say. `meanwhile` runs after each of Bob's frames.
    void talk(std::chrono::milliseconds duration, const std::function<void()> &meanwhile = {})
    {
        const xqmedia_port_info &port = port_of(alice.stream)->info;
        const std::size_t frame_size = port.samples_per_frame();
        const sound low = make_tone(440, port.clock_rate(), duration);
        const sound high = make_tone(700, port.clock_rate(), duration);
        for (std::size_t at = 0; at + frame_size <= low.samples.size(); at += frame_size) {
            say(alice, bob, std::span{low.samples}.subspan(at, frame_size));
            say(bob, alice, std::span{high.samples}.subspan(at, frame_size));
            if (meanwhile)
                meanwhile();
        }
    }

    /// The other side is silent meanwhile, and sends nothing, as with silence detection on.
    void talk_alone(steered_clock &clock, party &speaker, party &listener, std::chrono::milliseconds duration)
    {
        const xqmedia_port_info &port = port_of(speaker.stream)->info;
        const sound tone = make_tone(440, port.clock_rate(), duration);
        const std::size_t frame_size = port.samples_per_frame();
        for (std::size_t at = 0; at + frame_size <= tone.samples.size(); at += frame_size) {
            clock.advance(20ms);
            say(speaker, listener, std::span{tone.samples}.subspan(at, frame_size));
        }
    }

    /// Each packet that has reached Alice's RTP port so far has been judged.
    void await_judged() { media_rig::await_judged(alice.transport.get()); }

    /// How long Bob has to talk, 20 ms a frame, until Alice takes a packet of his and, unless `switched` is empty, has
    /// logged it; at most 3 s.
    std::chrono::milliseconds talk_until_alice_hears_bob(steered_clock &clock, const log_capture &log,
                                                         const std::string &switched)
    {
        const std::uint32_t alice_had = stat_of(alice.stream).rx.packets;
        std::chrono::milliseconds talked{};
        while (talked < 3s &&
               (stat_of(alice.stream).rx.packets == alice_had || !(switched.empty() || log.contains(switched)))) {
            clock.advance(20ms);
            talked += 20ms;
            put(bob.stream, audio(160, 1000));
            await_judged();
        }
        return talked;
    }

    /// A new transport for Bob, as when its NAT gives it a new mapping, with the keys of the old one.
    xqmedia::owned_transport move_bob(const path &way)
    {
        xqmedia::owned_transport moved = udp_transport();
        if (!way.suite.empty()) {
            const xqmedia_srtp_info keys = info_of(bob.transport.get()).srtp.value();
            moved = srtp_transport(moved.release(), XQMEDIA_SRTP_MANDATORY, way.suite);
            EXPECT_OK(xqmedia_transport_srtp_start(moved.get(), keys.tx_crypto, keys.rx_crypto));
        }
        return std::exchange(bob.transport, std::move(moved));
    }

    party alice;
    party bob;
    /// Alice offered.
    sdp_exchange exchange;

private:
    static void say(party &speaker, party &listener, xqmedia::samples frame)
    {
        const auto arrived = [&] {
            const xqmedia_rtcp_stream_stat rx = stat_of(listener.stream).rx;
            return rx.packets - rx.duplicates;
        };
        const std::uint32_t before = arrived();
        put(speaker.stream, frame);
        ASSERT_TRUE(HasFailure() || wait_until([&] { return arrived() > before; }));
        listener.heard.append(get(listener.stream));
    }
};

class TwoStreamsOver : public TwoStreams, public testing::WithParamInterface<path> {};

TEST_P(TwoStreamsOver, CarryAToneBothWays)
{
    connect(GetParam());
    const std::pair<const char *, unsigned> formats[] = {
        {"PCMU", 10}, {"PCMU", 60}, {"G722", 20}, {"speex/8000", 20}, {"speex/8000", 60}, {"speex/16000", 60},
    };
    for (const auto &[codec, ptime] : formats) {
        SCOPED_TRACE(codec + (" at " + std::to_string(ptime)));
        start_streams(codec, ptime);
        talk(720ms);

        EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 3));
        EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 3));
        EXPECT_GT(bob.heard.last(360ms).amplitude_at(440), bob.heard.last(360ms).amplitude() * 0.9) << "little noise";
        for (const party *side : {&alice, &bob})
            EXPECT_TRUE(wait_until([&] {
                const xqmedia_rtcp_stat stat = stat_of(side->stream);
                return stat.peer_sdes.item(XQMEDIA_RTCP_SDES_CNAME).size() == 18 && stat.tx.update_count > 0;
            }));
    }
    EXPECT_EQ(info_of(bob.transport.get()).srtp.value_or(xqmedia_srtp_info{}).rx_crypto.name, GetParam().suite);
}

TEST_P(TwoStreamsOver, MayBeDestroyedWhilePacketsArrive)
{
    for (int call = 0; call < 4; ++call) {
        connect(GetParam());
        start_streams("PCMU", 20);
        {
            const std::jthread talker{[&](const std::stop_token &stop) {
                while (!stop.stop_requested()) {
                    xqmedia_stream_dial_dtmf(alice.stream.get(), "1");
                    for (int i = 0; i < 24; ++i)
                        put(alice.stream, audio(160, 1000));
                    get(alice.stream);
                    xqmedia_stream_send_rtcp_sdes(alice.stream.get());
                    std::this_thread::sleep_for(1ms);
                }
            }};
            for (int round = 0; round < 10; ++round) {
                replace_stream(bob, alice, "PCMU", 20);
                EXPECT_TRUE(wait_until([&] { return stat_of(bob.stream).rx.packets > 10; }));
                put(bob.stream);
                get(bob.stream);
                EXPECT_OK(xqmedia_stream_send_rtcp_sdes(alice.stream.get()));
                stat_of(alice.stream);
            }
            bob.stream.reset();
            bob.transport.reset();
        }
        alice.stream.reset();
        alice.transport.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(, TwoStreamsOver, testing::ValuesIn(paths), [](const auto &info) { return info.param.name; });

/// Where ICE names the peer.
class TwoStreamsOnIce : public TwoStreams, public testing::WithParamInterface<path> {
protected:
    /// A stranger who has found Alice's ports, on a port that no check ever involved.
    class stranger {
    public:
        explicit stranger(const xqmedia_sock_info &target) : target_{target} {}

        /// The next 20 ms of a 1 kHz tone, in the call's payload type and numbered as a real sender's.
        void send_tone()
        {
            packet payload(160);
            xqmedia::ulaw.compress(std::span{tone_.samples}.subspan(seq_ % 50 * payload.size(), payload.size()),
                                   payload);
            rtp_.send(target_.rtp_addr_name, rtp_packet({.seq = seq_, .ts = seq_ * 160u, .ssrc = 0xf00}, payload));
            ++seq_;
        }

        /// A receiver report (RFC 3550 6.4.2) about what Alice sends, with the worst loss and jitter there can be.
        void send_report()
        {
            packet report(32);
            xq::byte_writer out{report};
            out.u8(0x81).u8(201).be16(7).be32(0xf00);
            // Fraction and number lost, highest number received, jitter; no sender report to refer to.
            out.be32(0xa11ce).be32(0xffffffff).be32(seq_).be32(0x7fffffff);
            rtcp_.send(target_.rtcp_addr_name, report);
        }

        xq_sockaddr rtp_address() const { return rtp_.address(); }

    private:
        const xqmedia_sock_info target_;
        const sound tone_ = make_tone(1000, 8000, 1s);
        std::uint16_t seq_ = 1;
        udp_peer rtp_;
        udp_peer rtcp_;
    };
};

TEST_P(TwoStreamsOnIce, GiveTheStreamNothingOfAStrangersPackets)
{
    const steered_random nothing_doubled;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(100ms);
    const log_capture log{5};
    stranger forger{info_of(alice.transport.get()).sock_info};
    const auto ignored = [&] { return log.count("not a source that ICE has confirmed"); };
    const auto arrived = [&] {
        const xqmedia_rtcp_stream_stat rx = stat_of(alice.stream).rx;
        return rx.packets - rx.duplicates;
    };

    // Bob is silent, so anything of the stranger's that reached the stream would be played.
    const xqmedia_rtcp_stat before = stat_of(alice.stream);
    for (std::size_t i = 1; i <= 150; ++i) {
        forger.send_tone();
        ASSERT_TRUE(wait_until([&] { return ignored() == i; }));
        alice.heard.append(get(alice.stream));
    }
    for (int i = 0; i < 5; ++i)
        forger.send_report();
    ASSERT_TRUE(wait_until([&] { return log.count("Ignored packet of comp 2") == 5; }));
    EXPECT_EQ(log.count("Held back 1 RTP packet from other sources, the latest from " +
                        std::string{xq::address_text{forger.rtp_address()}.c_str()} + ": not confirmed by ICE"),
              1u);
    EXPECT_EQ(log.count("Held back"), 1u) << "once in 10 s";
    EXPECT_EQ(alice.heard.time_with_tone(1000), 0ms) << "while Bob is silent";
    const xqmedia_rtcp_stat after = stat_of(alice.stream);
    EXPECT_EQ(std::tie(after.rx.packets, after.rx.bytes, after.rx.lost, after.tx.update_count),
              std::tie(before.rx.packets, before.rx.bytes, before.rx.lost, before.tx.update_count));
    EXPECT_EQ(std::tie(after.tx.jitter.max, after.tx.loss_period.max),
              std::tie(before.tx.jitter.max, before.tx.loss_period.max));

    // While he talks, the stranger sends after each of his packets.
    talk(720ms, [&] { forger.send_tone(); });
    EXPECT_TRUE(wait_until([&] { return ignored() == 150 + 5 + 36; })) << ignored();
    EXPECT_EQ(alice.heard.time_with_tone(1000), 0ms);
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
    EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
    for (const char *noticed : {"Changed RTP peer SSRC", "Failed to unprotect", "address switched"})
        EXPECT_EQ(log.count(noticed), 0u) << noticed;
    EXPECT_EQ(arrived(), after.rx.packets - after.rx.duplicates + 36);
}

/// A check to Alice as Bob would sign it, and as anyone can who has read the SDP of the call.
packet signed_check(xq_pool *pool, const sdp_exchange &sdp)
{
    const auto attribute = [](const xqmedia_sdp_session *session, xq_str name) {
        return std::string{xqmedia_sdp_media_find_attr(session->media[0], name)->value};
    };
    const std::string username = attribute(sdp.offer, "ice-ufrag") + ":" + attribute(sdp.answer, "ice-ufrag");
    const std::string password = attribute(sdp.offer, "ice-pwd");
    xq_stun_msg *msg = nullptr;
    EXPECT_OK(xq_stun_msg_create(pool, XQ_STUN_BINDING_METHOD, XQ_STUN_MAGIC, nullptr, &msg));
    EXPECT_OK(xq_stun_msg_add_string_attr(pool, msg, XQ_STUN_ATTR_USERNAME, username));
    EXPECT_OK(xq_stun_msg_add_uint_attr(pool, msg, XQ_STUN_ATTR_PRIORITY, 0x6e0001ff));
    EXPECT_OK(xq_stun_msg_add_uint64_attr(pool, msg, XQ_STUN_ATTR_ICE_CONTROLLED, 1));
    EXPECT_OK(xq_stun_msg_add_msgint_attr(pool, msg));
    EXPECT_OK(xq_stun_msg_add_uint_attr(pool, msg, XQ_STUN_ATTR_FINGERPRINT, 0));
    std::array<std::uint8_t, 512> buffer;
    xq::bytes encoded;
    EXPECT_OK(xq_stun_msg_encode(msg, buffer, password, &encoded));
    return to_packet(encoded);
}

TEST_P(TwoStreamsOnIce, HearAPeerThatMovesWhileAnAttackerKeepsTheConfirmedSourcesFull)
{
    const steered_random nothing_doubled;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(100ms);
    const xq_sockaddr alice_rtp = info_of(alice.transport.get()).sock_info.rtp_addr_name;

    // Signed checks from 40 sources, round after round, keep the 32 places that Alice has for them filled.
    std::array<udp_peer, 40> attacker;
    const auto answered = [](udp_peer &source) {
        while (const auto datagram = source.receive())
            if (datagram->starts_with("\x01\x01"))
                return true;
        return false;
    };
    const auto attack = [&] {
        for (udp_peer &source : attacker) {
            source.send(alice_rtp, signed_check(pool(), exchange));
            ASSERT_TRUE(answered(source));
        }
    };
    attack();
    attack();

    // Bob's NAT gives him a new port; his numbering and keys go on. He checks from there, as ICE has him do.
    const log_capture log{5};
    xqmedia::owned_transport moved = udp_transport();
    xqmedia_transport *socket = moved.get();
    const xq_sockaddr bob_rtp = info_of(socket).sock_info.rtp_addr_name;
    if (!GetParam().suite.empty()) {
        const xqmedia_srtp_info keys = info_of(bob.transport.get()).srtp.value();
        moved = srtp_transport(moved.release(), XQMEDIA_SRTP_MANDATORY, GetParam().suite);
        EXPECT_OK(xqmedia_transport_srtp_start(moved.get(), keys.tx_crypto, keys.rx_crypto));
    }
    const xqmedia::owned_transport old = std::exchange(bob.transport, std::move(moved));
    replace_stream(bob, alice, "PCMU", 20);
    const std::string bob_text = xq::address_text{bob_rtp}.c_str();
    EXPECT_OK(xqmedia_transport_send_rtp(socket, signed_check(pool(), exchange)));
    ASSERT_TRUE(
        wait_until([&] { return log.contains(" to " + bob_text) || log.contains(bob_text + " is not taken"); }));

    // Each of his packets has been judged once a stranger's junk behind it has been.
    udp_peer prober;
    const std::string probed =
        "Ignored packet of comp 1 from " + std::string{xq::address_text{prober.address()}.c_str()};
    const sound tone = make_tone(700, 8000, 200ms);
    const auto bob_talks = [&] {
        const auto arrived = [&] { return stat_of(alice.stream).rx.packets; };
        const std::uint32_t before = arrived();
        for (std::size_t at = 0; at + 160 <= tone.samples.size(); at += 160) {
            put(bob.stream, std::span{tone.samples}.subspan(at, 160));
            const std::size_t judged = log.count(probed);
            prober.send(alice_rtp, xq_str{"junk"});
            EXPECT_TRUE(wait_until([&] { return log.count(probed) > judged; }));
            alice.heard.append(get(alice.stream));
        }
        return arrived() - before;
    };
    EXPECT_EQ(bob_talks(), 10u) << "of Bob's 10 packets from his new port";

    // The attacker goes on, and Bob is still heard.
    attack();
    attack();
    EXPECT_EQ(bob_talks(), 10u);
    EXPECT_TRUE(is_tone(alice.heard.last(100ms), 700, default_amplitude, 1));
    EXPECT_EQ(log.count("Ignored packet of comp 1 from " + bob_text), 0u);
}

INSTANTIATE_TEST_SUITE_P(, TwoStreamsOnIce, testing::Values(paths[3], paths[4]),
                         [](const auto &info) { return info.param.name; });

/// Where the transports learn the peer's address from its packets: no ICE.
class TwoStreamsWithoutIce : public TwoStreams, public testing::WithParamInterface<path> {};

/// A forger's burst of packets, each time it is asked for one.
struct forgery {
    const char *name;
    std::size_t burst;
    bool well_formed;
};

TEST_P(TwoStreamsWithoutIce, KeepTheirPeerWhateverAForgerSendsFromElsewhere)
{
    // It moves a frame's time with each frame, however slow the machine.
    steered_clock clock;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(100ms);
    const log_capture log;
    const xq_sockaddr target = info_of(alice.transport.get()).sock_info.rtp_addr_name;
    const forgery forgeries[] = {{"ten RTP packets", 10, true}, {"a hundred", 100, true}, {"random bytes", 10, false}};
    for (const forgery &each : forgeries) {
        SCOPED_TRACE(each.name);
        udp_peer forger = udp_peer_below_a_free_port();
        udp_peer forger_rtcp{static_cast<std::uint16_t>(forger.port() + 1)};
        std::minstd_rand random{7};
        // It knows the payload type, and numbers its packets as a real sender would.
        std::uint16_t seq = 1;
        std::size_t forged = 0;
        const auto send_burst = [&] {
            clock.advance(20ms);
            for (std::size_t i = 0; i < each.burst; ++i, ++forged) {
                packet bytes(172);
                std::ranges::generate(bytes, [&] { return static_cast<std::uint8_t>(random()); });
                if (each.well_formed)
                    bytes = rtp_packet({.seq = seq, .ts = seq * 160u, .ssrc = 0xf00}, packet(160, 0xff)), ++seq;
                forger.send(target, bytes);
            }
        };

        talk(720ms, send_burst);
        EXPECT_GE(forged, 36 * each.burst);
        EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
        EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1)) << "the peer still hears us";
        EXPECT_FALSE(forger.receive(0ms) || forger_rtcp.receive(0ms));
        EXPECT_FALSE(log.contains("address switched"));
    }
}

/// Who the forger pretends to be, and how.
struct impostor {
    const char *name;
    /// Bob's SSRC and numbers, as if it had seen them; else its own.
    bool as_bob;
    /// With SRTP under a key of its own; else plain.
    bool own_key;
};

// A peer with silence detection sends nothing while it is silent, for longer than any quiet time: a stranger's run of
// packets must not take its place then.
TEST_P(TwoStreamsWithoutIce, KeepASilentPeerWhateverAForgerSends)
{
    steered_clock clock;
    const bool srtp = !GetParam().suite.empty();
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(200ms);
    const log_capture log;
    const xq_sockaddr target = info_of(alice.transport.get()).sock_info.rtp_addr_name;

    std::vector<impostor> impostors{{"a forger of its own SSRC", false, false}};
    if (srtp)
        impostors.insert(impostors.end(), {{"plain, with Bob's SSRC and numbers", true, false},
                                           {"under a key of its own", false, true},
                                           {"under a key of its own, with Bob's SSRC and numbers", true, true}});
    for (const impostor &each : impostors) {
        SCOPED_TRACE(each.name);
        talk_alone(clock, alice, bob, 2s);

        udp_peer plain_forger;
        xqmedia::owned_transport keyed_forger;
        packet_sink forger_heard;
        if (each.own_key) {
            keyed_forger = srtp_transport(udp_transport().release(), XQMEDIA_SRTP_MANDATORY, GetParam().suite);
            xqmedia_srtp_crypto own{.name = GetParam().suite};
            for (int i = 0; i < 30; ++i)
                own.key.push_back(static_cast<std::uint8_t>(i * 7 + 1));
            ASSERT_OK(xqmedia_transport_srtp_start(keyed_forger.get(), own, own));
            ASSERT_OK(xqmedia_transport_attach(keyed_forger.get(), target, {}, forger_heard.receiver()));
        }
        const std::uint32_t ssrc = each.as_bob ? 0xb0b : 0xf00;
        std::uint16_t seq = each.as_bob ? stat_of(bob.stream).rtp_tx_last_seq + 1 : 1;
        for (const std::size_t burst : {10, 100}) {
            for (std::size_t i = 0; i < burst; ++i, ++seq) {
                clock.advance(20ms);
                const packet forged = rtp_packet({.seq = seq, .ts = seq * 160u, .ssrc = ssrc}, packet(160, 0xff));
                if (each.own_key)
                    ASSERT_OK(xqmedia_transport_send_rtp(keyed_forger.get(), forged));
                else
                    plain_forger.send(target, forged);
            }
            await_judged();
            talk_alone(clock, alice, bob, 100ms);
        }

        EXPECT_FALSE(plain_forger.receive(0ms)) << "the forger hears nothing";
        if (keyed_forger) {
            EXPECT_FALSE(info_of(keyed_forger.get()).rtp_source == target);
        }
        EXPECT_FALSE(log.contains("address switched"));
        EXPECT_FALSE(log.contains("Changed RTP peer SSRC"));
        talk(400ms);
        EXPECT_TRUE(is_tone(alice.heard.last(200ms), 700, default_amplitude, 1)) << "Alice hears Bob again";
        EXPECT_TRUE(is_tone(bob.heard.last(200ms), 440, default_amplitude, 1));
    }
}

// The peer's NAT gives it a new mapping while it is silent: it comes back from another port, with its SSRC and its
// numbering going on.
TEST_P(TwoStreamsWithoutIce, HearAPeerAgainThatMovesDuringASilence)
{
    steered_clock clock;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(200ms);
    talk_alone(clock, alice, bob, 2s);

    const log_capture log;
    const xqmedia::owned_transport old = move_bob(GetParam());
    replace_stream(bob, alice, "PCMU", 20);
    const xq_sockaddr bob_rtp = info_of(bob.transport.get()).sock_info.rtp_addr_name;
    const auto received = [](const party &side) { return stat_of(side.stream).rx.packets; };
    const std::uint32_t alice_had = received(alice);
    // What SRTP authenticates is heard at once; Alice answers to the new port once the run is long enough.
    const std::string switched = "Remote RTP address switched to " + std::string{xq::address_text{bob_rtp}.c_str()};
    std::chrono::milliseconds moved_for{};
    while (moved_for < 3s && (received(alice) == alice_had || !log.contains(switched))) {
        clock.advance(20ms);
        moved_for += 20ms;
        put(bob.stream, audio(160, 1000));
        ASSERT_TRUE(wait_until([&] { return info_of(alice.transport.get()).rtp_source == bob_rtp; }));
        await_judged();
    }
    EXPECT_LE(moved_for, 2s) << "Alice hears Bob again";
    put(alice.stream, audio(160, 1000));
    EXPECT_TRUE(wait_until([&] { return received(bob) > 0; })) << "and Bob hears Alice at its new port";

    talk(720ms);
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
    EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
}

// A stranger's receiver reports, about another source or even about ours, would say that our packets fare badly.
TEST_P(TwoStreamsWithoutIce, KeepTheirSendingStatisticsWhateverAStrangerReports)
{
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(720ms);
    ASSERT_TRUE(wait_until([&] { return stat_of(alice.stream).tx.update_count > 0; })) << "Bob has reported";
    const xqmedia_rtcp_stream_stat before = stat_of(alice.stream).tx;

    const xq_sockaddr target = info_of(alice.transport.get()).sock_info.rtcp_addr_name;
    udp_peer stranger;
    std::minstd_rand random{25};
    for (int i = 0; i < 5; ++i) {
        packet report(32);
        // With the cumulative loss and the jitter at their largest.
        xq::byte_writer{report}.u8(0x81).u8(201).be16(7).be32(random()).be32(i == 4 ? 0xa11ce : random()).u8(0xff);
        xq::byte_writer{std::span{report}.subspan(13)}.be24(0x7fffff).be32(0xffff).be32(0xffffffff);
        stranger.send(target, report);
    }
    // Bob's own report, behind the stranger's, tells when they have been judged; the largest values stay.
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(bob.stream.get()));
    ASSERT_TRUE(wait_until([&] { return stat_of(alice.stream).tx.update_count > before.update_count; }));

    const xqmedia_rtcp_stream_stat after = stat_of(alice.stream).tx;
    EXPECT_EQ(after.lost, before.lost);
    // Bob's jitter is real, and far below the stranger's 2147483.647 ms.
    EXPECT_LT(after.jitter.max, 1'000'000);
    EXPECT_EQ(after.loss_period.max, before.loss_period.max);
}

/// One who has found Alice's ports: it sends PCMU of its own SSRC, numbered as a real sender's.
class sprayer {
public:
    explicit sprayer(const xqmedia_sock_info &target) : target_{target} {}

    void send(std::size_t count = 1)
    {
        for (std::size_t i = 0; i < count; ++i, ++seq_)
            rtp.send(target_.rtp_addr_name,
                     rtp_packet({.seq = seq_, .ts = seq_ * 160u, .ssrc = ssrc}, packet(160, 0xff)));
    }

    /// A receiver report (RFC 3550 6.4.2) about Alice's SSRC, with the worst loss and jitter there can be.
    void report()
    {
        packet bytes(32);
        xq::byte_writer{bytes}
            .u8(0x81)
            .u8(201)
            .be16(7)
            .be32(ssrc)
            .be32(0xa11ce)
            .be32(0xffffffff)
            .be32(seq_)
            .be32(0x7fffffff);
        rtcp.send(target_.rtcp_addr_name, bytes);
    }

    /// What it has received since the last call.
    std::size_t received()
    {
        std::size_t count = 0;
        while (rtp.receive(0ms) || rtcp.receive(0ms))
            ++count;
        return count;
    }

    static constexpr std::uint32_t ssrc = 0xf00;
    udp_peer rtp;
    udp_peer rtcp;

private:
    const xqmedia_sock_info target_;
    std::uint16_t seq_ = 1;
};

// The stranger's run, and its reports, reach Alice before Bob's first packet; Bob sends from the address of his
// description, so his run takes the call back, and the stranger is out for good.
TEST_P(TwoStreamsWithoutIce, TakeTheCallBackFromAStrangerThatSpokeFirst)
{
    steered_clock clock;
    connect(GetParam());
    sprayer stranger{info_of(alice.transport.get()).sock_info};
    replace_stream(alice, bob, "PCMU", 20);
    const log_capture log;
    stranger.send(20);
    await_judged();
    for (int i = 0; i < 3; ++i)
        stranger.report();
    replace_stream(bob, alice, "PCMU", 20);

    // It goes on, one packet for each of Bob's. Under SRTP it never had the call.
    const std::string to_stranger =
        "address switched to " + std::string{xq::address_text{stranger.rtp.address()}.c_str()};
    const auto bob_holds = [&] {
        return log.contains(", the signalled one") ||
               (!log.contains(to_stranger) && stat_of(alice.stream).rx.packets > 0);
    };
    std::chrono::milliseconds until_bob_holds{};
    while (until_bob_holds < 2s && !bob_holds()) {
        clock.advance(20ms);
        until_bob_holds += 20ms;
        stranger.send();
        put(bob.stream, audio(160, 1000));
        put(alice.stream, audio(160, 1000));
        await_judged();
    }
    const std::size_t stranger_had = stranger.received();
    EXPECT_LE(until_bob_holds, 1s) << "Bob has the call; the stranger received " << stranger_had;

    talk(720ms, [&] { stranger.send(); });
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
    EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(alice.stream.get()));
    EXPECT_TRUE(wait_until([&] { return stat_of(bob.stream).peer_sdes.item(XQMEDIA_RTCP_SDES_CNAME).size() == 18; }))
        << "our reports go to Bob";
    EXPECT_EQ(stranger.received(), 0u) << "since Bob has the call";
}

// A stream made again on the same addresses, as on hold and resume, keeps what was learnt; so does a new offer and
// answer with the same addresses, as a session refresh makes. Bob is silent meanwhile, and the stranger sprays.
TEST_P(TwoStreamsWithoutIce, KeepTheirPeerThroughAHoldAndAResumeUnderASpray)
{
    steered_clock clock;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(200ms);
    sprayer stranger{info_of(alice.transport.get()).sock_info};
    const log_capture log;
    for (const bool refresh : {false, true}) {
        SCOPED_TRACE(refresh ? "a refresh" : "a hold and a resume");
        if (refresh)
            renegotiate(alice.transport.get(), bob.transport.get());
        start_streams("PCMU", 20);
        for (int frame = 0; frame < 100; ++frame) {
            clock.advance(20ms);
            stranger.send();
        }
        await_judged();
        EXPECT_FALSE(log.contains("address switched")) << log.text();
        EXPECT_EQ(stranger.received(), 0u);
        talk(400ms, [&] { stranger.send(); });
        EXPECT_TRUE(is_tone(alice.heard.last(200ms), 700, default_amplitude, 1));
        EXPECT_TRUE(is_tone(bob.heard.last(200ms), 440, default_amplitude, 1));
    }
}

// The network loses Bob's packets for 2 s, and his NAT then gives him a new port: his SSRC goes on, his numbers jump
// by about 100.
TEST_P(TwoStreamsWithoutIce, HearAPeerAgainWhoseNatMovesItAfterAnOutage)
{
    steered_clock clock;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(200ms);
    ASSERT_OK(xqmedia_transport_simulate_lost(bob.transport.get(), XQMEDIA_DIR_ENCODING, 100));
    const std::uint16_t before = stat_of(bob.stream).rtp_tx_last_seq;
    for (int frame = 0; frame < 100; ++frame) {
        clock.advance(20ms);
        put(bob.stream, audio(160, 1000));
    }
    const xqmedia::owned_transport old = move_bob(GetParam());
    replace_stream(bob, alice, "PCMU", 20);
    EXPECT_EQ(static_cast<std::uint16_t>(stat_of(bob.stream).rtp_tx_last_seq - before), 100);

    const log_capture log;
    const xq_sockaddr bob_rtp = info_of(bob.transport.get()).sock_info.rtp_addr_name;
    const std::string switched = "Remote RTP address switched to " + std::string{xq::address_text{bob_rtp}.c_str()};
    EXPECT_LE(talk_until_alice_hears_bob(clock, log, switched), 1s) << "Alice hears Bob again";
    talk(720ms);
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
    EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
}

// After early media, Bob answers from another port with another SSRC, which his answer's description names or not.
TEST_P(TwoStreamsWithoutIce, FollowACalleeWhoseMediaMoveAtTheAnswer)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named in the answer" : "not named");
        steered_clock clock;
        alice.stream.reset();
        bob.stream.reset();
        connect(GetParam());
        start_streams("PCMU", 20);
        talk(200ms);

        const xqmedia::owned_transport early = move_bob(GetParam());
        replace_stream(bob, alice, "PCMU", 20, 0xa2a2);
        const xqmedia_sdp_session *answer = named ? local_sdp(bob.transport.get()) : nullptr;
        ASSERT_OK(xqmedia_transport_peer_answered(alice.transport.get(), answer, 0));
        // What SRTP authenticates is heard at once; Alice answers to the new port once it is the address.
        const log_capture log;
        const xq_sockaddr bob_rtp = info_of(bob.transport.get()).sock_info.rtp_addr_name;
        const std::string switched = "address switched to " + std::string{xq::address_text{bob_rtp}.c_str()};
        EXPECT_LE(talk_until_alice_hears_bob(clock, log, named ? "" : switched), 2s) << "Alice hears Bob";
        // What SRTP proved meanwhile waits in her jitter buffer, as nobody played it.
        for (int frame = 0; frame < 200 && !get(alice.stream).empty(); ++frame) {
        }
        talk(720ms);
        EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
        EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
    }
}

// A stranger's receiver reports reach Alice before Bob's first: RTCP is learnt after RTP, and from its sender only.
TEST_P(TwoStreamsWithoutIce, NeitherLearnNorTellAStrangerThatReportsFirst)
{
    connect(GetParam());
    sprayer stranger{info_of(alice.transport.get()).sock_info};
    replace_stream(alice, bob, "PCMU", 20);
    const log_capture log;
    for (int i = 0; i < 5; ++i)
        stranger.report();
    replace_stream(bob, alice, "PCMU", 20);
    talk(720ms);
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(alice.stream.get()));
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(bob.stream.get()));
    EXPECT_TRUE(wait_until([&] { return stat_of(bob.stream).peer_sdes.item(XQMEDIA_RTCP_SDES_CNAME).size() == 18; }));
    EXPECT_TRUE(wait_until([&] { return stat_of(alice.stream).tx.update_count > 0; })) << "Bob has reported";
    EXPECT_FALSE(log.contains("Remote RTCP address switched"));
    EXPECT_EQ(stranger.received(), 0u);
    const xqmedia_rtcp_stream_stat tx = stat_of(alice.stream).tx;
    EXPECT_EQ(tx.lost, 0);
    EXPECT_LT(tx.jitter.max, 1'000'000);
}

TEST_P(TwoStreamsWithoutIce, TakeStunForNeitherMediaNorAnError)
{
    // A doubled datagram may come in after the first statistics are taken, and change them.
    const steered_random nothing_doubled;
    connect(GetParam());
    start_streams("PCMU", 20);
    talk(100ms);

    // A Binding request (RFC 5389 6) from the peer's own ports, as from one that checks the path without ICE.
    const packet request = from_hex<packet>("0001 0000 2112a442 000102030405060708090a0b");
    const xqmedia_sock_info theirs = info_of(bob.transport.get()).sock_info;
    const xqmedia_sock_info ours = info_of(alice.transport.get()).sock_info;
    const xqmedia_rtcp_stream_stat before = stat_of(alice.stream).rx;
    const log_capture log;
    for (int i = 0; i < 5; ++i) {
        ASSERT_OK(xq_sock_sendto(theirs.rtp_sock, request, nullptr, 0, ours.rtp_addr_name));
        ASSERT_OK(xq_sock_sendto(theirs.rtcp_sock, request, nullptr, 0, ours.rtcp_addr_name));
    }
    ASSERT_TRUE(wait_until([&] { return log.count("Ignored STUN packet") == 10; }));

    const xqmedia_rtcp_stream_stat after = stat_of(alice.stream).rx;
    EXPECT_EQ(std::tie(after.packets, after.bytes, after.discarded, after.lost, after.duplicates),
              std::tie(before.packets, before.bytes, before.discarded, before.lost, before.duplicates));
    for (const char *error : {"RTP decode error", "RTCP", "Failed to unprotect"})
        EXPECT_FALSE(log.contains(error)) << log.text();
    talk(360ms);
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
}

INSTANTIATE_TEST_SUITE_P(, TwoStreamsWithoutIce,
                         testing::Values(paths[0], paths[1], ice_alone_paths[0], ice_alone_paths[1]),
                         [](const auto &info) { return info.param.name; });

TEST_F(TwoStreams, SendNothingThatTsharkFindsFaultWith)
{
    if (!isolated())
        GTEST_SKIP() << "capturing packets takes a network namespace";
    connect(paths[0]);
    const xqmedia_sock_info sockets = info_of(alice.transport.get()).sock_info;
    const std::string rtp_port = std::to_string(xq_sockaddr_get_port(sockets.rtp_addr_name));
    const std::string rtcp_port = std::to_string(xq_sockaddr_get_port(sockets.rtcp_addr_name));
    packet_capture capture{
        {"udp.port==" + rtp_port + ",rtp", "udp.port==" + rtcp_port + ",rtcp", "rtp.pt==101,rtpevent"}};

    start_streams("PCMU", 20);
    ASSERT_OK(xqmedia_stream_dial_dtmf(alice.stream.get(), "#"));
    talk(400ms);
    alice.stream.reset();

    const auto sent = [&](const std::string &filter, const std::vector<std::string> &fields) {
        std::vector<std::string> lines = capture.fields(filter, fields);
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        return lines;
    };
    using lines = std::vector<std::string>;
    EXPECT_EQ(capture.malformed(), lines{});
    EXPECT_EQ(
        sent("udp.srcport==" + rtp_port, {"rtp.p_type", "rtp.ssrc", "rtpevent.event_id", "rtpevent.end_of_event"}),
        (lines{"101 0x000a11ce 11 0", "101 0x000a11ce 11 1", "0 0x000a11ce  "}));

    const lines reports =
        sent("udp.srcport==" + rtcp_port, {"rtcp.pt", "rtcp.length_check", "rtcp.sender.packetcount"});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "201,202 1 ");
    EXPECT_TRUE(reports[1].starts_with("200,202 1 ")) << reports[1];
    EXPECT_EQ(reports[2], "200,202,203 1 20");
}

// As when the peer's NAT gives it a new mapping: it goes quiet on the old port, and carries on from another.
TEST_F(TwoStreams, HearEachOtherAgainSoonAfterThePeerMoves)
{
    steered_clock clock;
    connect(paths[0]);
    start_streams("PCMU", 20);
    talk(200ms);

    const xqmedia::owned_transport old = std::exchange(bob.transport, udp_transport());
    replace_stream(bob, alice, "PCMU", 20);
    const xq_sockaddr alice_rtp = info_of(alice.transport.get()).sock_info.rtp_addr_name;
    const xq_sockaddr bob_rtp = info_of(bob.transport.get()).sock_info.rtp_addr_name;
    const auto received = [](const party &side) { return stat_of(side.stream).rx.packets; };
    const std::uint32_t alice_had = received(alice);

    // Each of Bob's packets is judged before the clock moves on: Alice's transport has seen it once it has seen the
    // prober's junk behind it, which counts for nothing.
    udp_peer prober;
    const auto last_seen = [&](const xq_sockaddr &source) {
        return wait_until([&] { return info_of(alice.transport.get()).rtp_source == source; });
    };
    constexpr auto frame_time = 20ms;
    std::chrono::milliseconds moved_for{};
    while (moved_for < 3s && received(alice) == alice_had) {
        clock.advance(frame_time);
        moved_for += frame_time;
        put(bob.stream, audio(160, 1000));
        ASSERT_TRUE(last_seen(bob_rtp));
        prober.send(alice_rtp, xq_str{"junk"});
        ASSERT_TRUE(last_seen(prober.address()));
    }
    EXPECT_LE(moved_for, 2s) << "Alice hears Bob again";
    // Alice has answered to the old port so far, and now answers to the new one.
    put(alice.stream, audio(160, 1000));
    EXPECT_TRUE(wait_until([&] { return received(bob) > 0; }));

    talk(720ms);
    EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1));
    EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1));
}

/// Where Alice's transport takes Bob's description from what the test writes, as the user agent would hand it over:
/// the description in force, and the host that carried it. Bob is 127.0.0.1; a stranger sprays from 127.0.0.3.
class TwoStreamsLearning : public TwoStreams {
protected:
    /// Also between the cases of a test, as a new call.
    void SetUp() override
    {
        alice.stream.reset();
        bob.stream.reset();
        connect(paths[0]);
        bob_port = xq_sockaddr_get_port(info_of(bob.transport.get()).sock_info.rtp_addr_name);
        last_described = {};
    }

    /// Bob's description names `host` and Bob's port, with `extra` lines, carried by `carrier`; Alice takes it, and her
    /// stream is made again towards it, as after an offer and answer.
    void describe_bob(const char *host, const char *carrier, const std::string &extra = {}, bool remake = true)
    {
        const std::string port = std::to_string(bob_port);
        const std::uint16_t rtcp_port = xq_sockaddr_get_port(info_of(bob.transport.get()).sock_info.rtcp_addr_name);
        const xqmedia_sdp_session *remote =
            sdp("m=audio " + port + " RTP/AVP 0 101\nc=IN IP4 " + host +
                "\na=rtpmap:101 telephone-event/8000\na=rtcp:" + std::to_string(rtcp_port) + "\n" + extra);
        if (const xq_sockaddr described = address(host, bob_port); !(described == last_described)) {
            last_described = described;
            alice_sends_to = described;
        }
        const xq_sockaddr carried = carrier ? address(carrier, 0) : xq_sockaddr{};
        ASSERT_OK(xqmedia_transport_peer_carrier(alice.transport.get(), carrier ? &carried : nullptr));
        ASSERT_OK(xqmedia_transport_media_start(alice.transport.get(), pool(), exchange.offer, remote, 0));
        if (!remake)
            return;
        xqmedia_stream_info info = stream_info("PCMU", 20);
        info.remote_rtp = address(host, bob_port);
        info.remote_rtcp = address(host, rtcp_port);
        info.ssrc = 0xa11ce;
        if (alice.stream) {
            info.rtp_seq = stat_of(alice.stream).rtp_tx_last_seq;
            info.rtp_ts = stat_of(alice.stream).rtp_tx_last_ts;
        }
        alice.stream.reset();
        alice.stream = start_stream(info, alice.transport.get());
        alice.heard = {8000};
    }

    /// How long both talk, 20 ms a frame, until Alice's RTP goes to Bob's current port and she takes his packets: the
    /// silence that she hears; at most 3 s. `meanwhile` runs every frame.
    std::chrono::milliseconds until_both_hear(steered_clock &clock, const std::function<void()> &meanwhile = {})
    {
        const xq_sockaddr bob_rtp = info_of(bob.transport.get()).sock_info.rtp_addr_name;
        const std::string switched = "Remote RTP address switched to " + std::string{xq::address_text{bob_rtp}.c_str()};
        std::chrono::milliseconds talked{};
        const std::uint32_t alice_had = stat_of(alice.stream).rx.packets;
        const bool must_switch = !(alice_sends_to == bob_rtp);
        while (talked < 3s &&
               !((!must_switch || log.contains(switched)) && stat_of(alice.stream).rx.packets > alice_had)) {
            clock.advance(20ms);
            talked += 20ms;
            if (meanwhile)
                meanwhile();
            put(bob.stream, audio(160, 1000));
            put(alice.stream, audio(160, 1000));
            await_judged();
        }
        RecordProperty("until_both_hear_ms_" + std::to_string(++figures), static_cast<int>(talked.count()));
        alice_sends_to = bob_rtp;
        return talked;
    }

    /// Both hear each other's tone, and the stranger receives nothing meanwhile.
    void expect_call_kept(sprayer *stranger)
    {
        if (stranger)
            stranger->received();
        // What came while nobody played it waits in the jitter buffers.
        for (const party *side : {&alice, &bob})
            for (int frame = 0; frame < 200 && !get(side->stream).empty(); ++frame) {
            }
        talk(720ms, [&] {
            if (stranger)
                stranger->send();
        });
        EXPECT_TRUE(is_tone(alice.heard.last(360ms), 700, default_amplitude, 1)) << "Alice hears Bob";
        EXPECT_TRUE(is_tone(bob.heard.last(360ms), 440, default_amplitude, 1)) << "Bob hears Alice";
        if (stranger) {
            const std::size_t got = stranger->received();
            RecordProperty("stranger_received_after_" + std::to_string(++figures), static_cast<int>(got));
            EXPECT_EQ(got, 0u) << "the stranger receives nothing";
        }
    }

    const log_capture log;
    std::uint16_t bob_port = 0;
    xq_sockaddr last_described;
    /// Numbers the figures that the test records, in order.
    int figures = 0;
    /// Where Alice's RTP goes, as far as the test has seen it.
    xq_sockaddr alice_sends_to;
};

// The caller's description names an address that could reach us directly (a public address from STUN behind a NAT
// that changes ports), or a private one on no network of ours; its packets come from the host its SIP came from. A
// stranger sprays from a second before the call.
TEST_F(TwoStreamsLearning, HearACallerWhosePacketsComeFromTheHostThatCarriedItsDescription)
{
    for (const char *described : {"127.0.0.8", "10.9.9.9"}) {
        SCOPED_TRACE(described);
        steered_clock clock;
        sprayer stranger{info_of(alice.transport.get()).sock_info};
        stranger.rtp = udp_peer{address("127.0.0.3", 0)};
        stranger.rtcp = udp_peer{address("127.0.0.3", 0)};
        for (int tick = 0; tick < 50; ++tick, clock.advance(20ms))
            stranger.send(2);
        describe_bob(described, "127.0.0.1");
        replace_stream(bob, alice, "PCMU", 20);
        EXPECT_LE(until_both_hear(clock, [&] { stranger.send(2); }), 1s);
        expect_call_kept(&stranger);
        SetUp();
    }
}

// A callee behind a NAT is held and resumed; at the resume its NAT has given it a new mapping, and it sends with a new
// SSRC. Its description names its private address; the response that carried it came from its NAT's public one.
TEST_F(TwoStreamsLearning, HearANatdCalleeThatResumesWithANewSsrcFromANewMapping)
{
    steered_clock clock;
    describe_bob("10.0.0.5", "127.0.0.1");
    replace_stream(bob, alice, "PCMU", 20);
    ASSERT_LE(until_both_hear(clock), 1s);
    describe_bob("10.0.0.5", "127.0.0.1", "a=recvonly\n", false);
    clock.advance(5s);
    const xqmedia::owned_transport old = move_bob(paths[0]);
    describe_bob("10.0.0.5", "127.0.0.1", "a=sendrecv\n", false);
    replace_stream(bob, alice, "PCMU", 20, 0x7717);
    EXPECT_LE(until_both_hear(clock), 1s);
    expect_call_kept(nullptr);
}

// 400 packets a second from fresh source ports, and one packet from each of four ports every half second, while a
// NAT'd caller behind a proxy is learnt.
TEST_F(TwoStreamsLearning, LearnANatdCallerThroughAFloodFromFreshPorts)
{
    for (const bool fresh_ports : {true, false}) {
        SCOPED_TRACE(fresh_ports ? "fresh ports" : "four ports");
        steered_clock clock;
        const xq_sockaddr target = info_of(alice.transport.get()).sock_info.rtp_addr_name;
        std::array<udp_peer, 4> four{udp_peer{address("127.0.0.3", 0)}, udp_peer{address("127.0.0.3", 0)},
                                     udp_peer{address("127.0.0.3", 0)}, udp_peer{address("127.0.0.3", 0)}};
        std::uint16_t seq = 1;
        int tick = 0;
        const auto flood = [&] {
            const auto one = [&](udp_peer &from) {
                from.send(target, rtp_packet({.seq = seq, .ts = seq * 160u, .ssrc = 0xf00u + seq}, packet(160, 0xff)));
                ++seq;
            };
            if (fresh_ports) {
                for (int i = 0; i < 8; ++i) {
                    udp_peer fresh{address("127.0.0.3", 0)};
                    one(fresh);
                }
            } else if (tick++ % 25 == 0) {
                for (udp_peer &from : four)
                    one(from);
            }
        };
        describe_bob("10.9.9.9", nullptr);
        replace_stream(bob, alice, "PCMU", 20);
        EXPECT_LE(until_both_hear(clock, flood), 1s);
        expect_call_kept(nullptr);
        SetUp();
    }
}

// After early media, the callee's answered media come from another port of its host, with a new SSRC: after 1.2 s
// while a stranger sprays the caller, or 3.5 s after the answer.
TEST_F(TwoStreamsLearning, HearAnsweredMediaFromAnotherPortAfterASilence)
{
    for (const auto silence : {1200ms, 3500ms}) {
        SCOPED_TRACE(std::to_string(silence.count()) + " ms");
        steered_clock clock;
        const bool sprayed = silence < 2s;
        sprayer stranger{info_of(alice.transport.get()).sock_info};
        stranger.rtp = udp_peer{address("127.0.0.3", 0)};
        stranger.rtcp = udp_peer{address("127.0.0.3", 0)};
        describe_bob("127.0.0.1", "127.0.0.1");
        replace_stream(bob, alice, "PCMU", 20);
        ASSERT_LE(until_both_hear(clock), 1s);

        ASSERT_OK(xqmedia_transport_peer_carrier(alice.transport.get(), nullptr));
        ASSERT_OK(xqmedia_transport_peer_answered(alice.transport.get(), nullptr, 0));
        for (auto waited = 0ms; waited < silence; waited += 20ms) {
            clock.advance(20ms);
            put(alice.stream, audio(160, 1000));
            if (sprayed)
                stranger.send();
        }
        const xqmedia::owned_transport early = move_bob(paths[0]);
        replace_stream(bob, alice, "PCMU", 20, 0xa2a2);
        EXPECT_LE(until_both_hear(clock,
                                  [&] {
                                      if (sprayed)
                                          stranger.send();
                                  }),
                  200ms);
        expect_call_kept(sprayed ? &stranger : nullptr);
        SetUp();
    }
}

// Bob moves to another port of his host, keeping his SSRC and numbering, with no outage: a NAT rebinding, or early
// media that move at the answer. And at the answer with a new SSRC, once the old port has been quiet.
TEST_F(TwoStreamsLearning, FollowAMoveThatKeepsTheNumbersWithinTwoHundredMilliseconds)
{
    const std::tuple<const char *, bool, std::uint32_t, std::chrono::milliseconds> moves[] = {
        {"a rebinding", false, 0, 200ms},
        {"at the answer", true, 0, 200ms},
        {"at the answer with a new SSRC", true, 0xa2a2, 1200ms},
    };
    for (const auto &[name, at_answer, ssrc, limit] : moves) {
        SCOPED_TRACE(name);
        steered_clock clock;
        describe_bob("127.0.0.1", "127.0.0.1");
        replace_stream(bob, alice, "PCMU", 20);
        ASSERT_LE(until_both_hear(clock), 1s);
        if (at_answer) {
            ASSERT_OK(xqmedia_transport_peer_answered(alice.transport.get(), nullptr, 0));
        }
        const xqmedia::owned_transport old = move_bob(paths[0]);
        replace_stream(bob, alice, "PCMU", 20, ssrc);
        EXPECT_LE(until_both_hear(clock), limit);
        expect_call_kept(nullptr);
        SetUp();
    }
}

// Mid-call, a run from another port of Bob's host with another SSRC (another call through the same relay) while Bob
// is silent; and a new key in an a=crypto line that this plain call does not use, while a stranger sprays.
TEST_F(TwoStreamsLearning, LetNothingElseInMidCall)
{
    for (const bool unused_key : {false, true}) {
        SCOPED_TRACE(unused_key ? "an unused key" : "another call through the relay");
        steered_clock clock;
        const auto crypto = [](char key) {
            return "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(40, key) + "\n";
        };
        describe_bob("127.0.0.1", "127.0.0.1", crypto('a'));
        replace_stream(bob, alice, "PCMU", 20);
        ASSERT_LE(until_both_hear(clock), 1s);
        talk(400ms);
        clock.advance(2s);
        if (unused_key)
            describe_bob("127.0.0.1", "127.0.0.1", crypto('b'), false);
        sprayer other{info_of(alice.transport.get()).sock_info};
        if (unused_key) {
            other.rtp = udp_peer{address("127.0.0.3", 0)};
            other.rtcp = udp_peer{address("127.0.0.3", 0)};
        }
        for (int tick = 0; tick < 150; ++tick) {
            clock.advance(20ms);
            other.send();
            put(alice.stream, audio(160, 1000));
        }
        await_judged();
        EXPECT_FALSE(log.contains("Remote RTP address switched to " +
                                  std::string{xq::address_text{other.rtp.address()}.c_str()}));
        const std::size_t got = other.received();
        RecordProperty("other_received_" + std::to_string(++figures), static_cast<int>(got));
        EXPECT_EQ(got, 0u);
        expect_call_kept(&other);
        SetUp();
    }
}

// RTCP from Bob's own RTCP address, with another sender SSRC and a report block about Alice's SSRC that no real
// receiver could send.
TEST_F(TwoStreamsLearning, TakeNoReportFromThePeersRtcpAddressWithAnotherSender)
{
    describe_bob("127.0.0.1", "127.0.0.1");
    replace_stream(bob, alice, "PCMU", 20);
    talk(720ms);
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(bob.stream.get()));
    ASSERT_TRUE(wait_until([&] { return stat_of(alice.stream).tx.update_count > 0; })) << "Bob has reported";
    const xqmedia_rtcp_stream_stat before = stat_of(alice.stream).tx;

    packet report(32);
    xq::byte_writer{report}.u8(0x81).u8(201).be16(7).be32(0x5ca1ab1e).be32(0xa11ce).u8(0xff);
    xq::byte_writer{std::span{report}.subspan(13)}.be24(0x7fffff).be32(0xffff).be32(0xffffffff);
    const xqmedia_sock_info theirs = info_of(bob.transport.get()).sock_info;
    const xqmedia_sock_info ours = info_of(alice.transport.get()).sock_info;
    for (int i = 0; i < 3; ++i)
        ASSERT_OK(xq_sock_sendto(theirs.rtcp_sock, report, nullptr, 0, ours.rtcp_addr_name));
    ASSERT_OK(xqmedia_stream_send_rtcp_sdes(bob.stream.get()));
    ASSERT_TRUE(wait_until([&] { return stat_of(alice.stream).tx.update_count > before.update_count; }));
    const xqmedia_rtcp_stream_stat after = stat_of(alice.stream).tx;
    RecordProperty("tx_lost_after", static_cast<int>(after.lost));
    EXPECT_EQ(after.lost, before.lost);
    EXPECT_LT(after.jitter.max, 1'000'000);
}

} // namespace
