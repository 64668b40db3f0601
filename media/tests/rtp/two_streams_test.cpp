// Two streams that talk to each other through real sockets.
#include "media_rig.hpp"

#include <tests/support/packet_capture.hpp>
#include <tests/support/sound.hpp>

#include <algorithm>

using namespace xq::test;
using namespace std::chrono_literals;

namespace {

struct path {
    const char *name;
    bool ice;
    /// Empty for no SRTP.
    xq_str suite;
};

constexpr path paths[] = {
    {"Udp", false}, {"Srtp80", false, "AES_CM_128_HMAC_SHA1_80"},   {"Srtp32", false, "AES_CM_128_HMAC_SHA1_32"},
    {"Ice", true},  {"SrtpOnIce", true, "AES_CM_128_HMAC_SHA1_80"},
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
            side->transport = way.ice ? ice_transport() : udp_transport();
            if (!way.suite.empty())
                side->transport = srtp_transport(side->transport.release(), XQMEDIA_SRTP_MANDATORY, way.suite);
        }
        negotiate(alice.transport.get(), bob.transport.get());
        ASSERT_TRUE(await_ice(alice.transport.get()) && await_ice(bob.transport.get()));
    }

    /// As after a new offer and answer: the stream carries on from the numbers of the one before.
    void replace_stream(party &side, const party &peer, xq_str codec, unsigned ptime)
    {
        xqmedia_stream_info info = stream_info(codec, ptime);
        const xqmedia_sock_info remote = info_of(peer.transport.get()).sock_info;
        info.remote_rtp = remote.rtp_addr_name;
        info.remote_rtcp = remote.rtcp_addr_name;
        info.ssrc = &side == &alice ? 0xa11ce : 0xb0b;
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

    /// In lockstep, so that the load on the machine has no say.
    void talk(std::chrono::milliseconds duration)
    {
        const xqmedia_port_info &port = port_of(alice.stream)->info;
        const std::size_t frame_size = port.samples_per_frame();
        const sound low = make_tone(440, port.clock_rate(), duration);
        const sound high = make_tone(700, port.clock_rate(), duration);
        for (std::size_t at = 0; at + frame_size <= low.samples.size(); at += frame_size) {
            say(alice, bob, std::span{low.samples}.subspan(at, frame_size));
            say(bob, alice, std::span{high.samples}.subspan(at, frame_size));
        }
    }

    party alice;
    party bob;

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

} // namespace
