/*
 * Sets up a media endpoint and builds on it the streams, transports and session descriptions that
 * tests connect to each other. One thread, started by the constructor, polls the timer heap and
 * the endpoint's I/O queue, so what these call back runs beside the test body: hence the sink's
 * mutex and the atomic counter. An exchange goes from local_sdp through encoded_sdp to media_start
 * on both sides, and negotiate puts media_create before that. Library failures are recorded with
 * EXPECT_OK, which lets the test go on.
 */
#include "media_rig.hpp"

#include <tests/support/peer_socket.hpp>
#include <tests/support/wait.hpp>
#include <xq/ioqueue.hpp>
#include <xq/timer.hpp>
#include <xqmedia/endpoint/local_sdp.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/printer.hpp>
#include <xqmedia/transport/udp_transport.hpp>

#include <algorithm>

namespace xq::test {

// The callbacks capture nothing and reach the sink through the pointer given first, so the sink
// must stay alive and in place while a transport may still call them.
xqmedia_transport_receiver packet_sink::receiver()
{
    return {
        this,
        [](void *self, bytes data, xq_status status) {
            auto &sink = *static_cast<packet_sink *>(self);
            sink.keep(sink.rtp_, data, status);
        },
        [](void *self, bytes data, xq_status status) {
            auto &sink = *static_cast<packet_sink *>(self);
            sink.keep(sink.rtcp_, data, status);
        },
    };
}

void packet_sink::keep(std::vector<packet> &list, bytes data, xq_status status)
{
    const std::lock_guard guard{mutex_};
    // With a status other than success the data are dropped, and only the latest such status is
    // held. A packet is compared with its predecessor alone: A, A, B, A is kept as A, B, A.
    if (status != XQ_SUCCESS)
        last_error = status;
    else if (list.empty() || list.back() != to_packet(data))
        list.push_back(to_packet(data));
}

std::vector<packet> packet_sink::take(std::vector<packet> &list)
{
    const std::lock_guard guard{mutex_};
    return std::exchange(list, {});
}

std::vector<packet> packet_sink::await(std::vector<packet> &list, const packet &last)
{
    // The mutex is not recursive, so take() must run after the predicate has released it. What
    // arrives between the match and take() is returned too; after a timeout the list stays as it
    // was.
    const bool arrived = wait_until([&] {
        const std::lock_guard guard{mutex_};
        return std::ranges::count(list, last) > 0;
    });
    return arrived ? take(list) : std::vector<packet>{};
}

media_rig::media_rig()
{
    EXPECT_OK(xqnath_init());
    EXPECT_OK(xq_timer_heap_create(pool(), 64, &timers_));
    xq_lock *lock = nullptr;
    EXPECT_OK(xq_lock_create_recursive_mutex(pool(), "timers", &lock));
    xq_timer_heap_set_lock(timers_, lock, true);

    // Started last, since the thread uses the heap and its lock at once.
    poller_ = std::jthread{[this](const std::stop_token &stop) {
        while (!stop.stop_requested()) {
            xq_timer_heap_poll(timers_, nullptr);
            // Waits at most 5 ms for I/O, which also bounds how late a due timer or a stop request
            // is noticed when nothing arrives.
            xq_ioqueue_poll(xqmedia_endpt_get_ioqueue(endpt), std::chrono::milliseconds{5});
        }
    }};
}

media_rig::~media_rig()
{
    // Assigning an empty jthread requests a stop and joins. Left to the member's own destructor,
    // the thread would still be polling the heap destroyed on the next line.
    poller_ = {};
    xq_timer_heap_destroy(timers_);
}

xqmedia_sdp_session *media_rig::sdp(const std::string &lines) const
{
    const std::string whole = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n" + lines;
    xqmedia_sdp_session *session = nullptr;
    // The parser gets a copy in the pool, as `whole` ends with this call and the session outlives
    // it.
    EXPECT_OK(xqmedia_sdp_parse(pool(), xq_str_dup(pool(), whole), &session)) << lines;
    return session;
}

std::string media_rig::text(const xqmedia_sdp_session *sdp)
{
    text_buffer<4000> out;
    xqmedia_sdp_print(sdp, out);
    std::string printed{out.str()};
    std::erase(printed, '\r');
    return printed;
}

xqmedia_stream_info media_rig::stream_info(xq_str codec_id, unsigned ptime) const
{
    const xqmedia_codec_info codec = runtime.codec_info(codec_id);
    auto *param = pool_new<xqmedia_codec_param>(pool(), runtime.default_param(codec_id));
    // Whole frames only: 20 ms of 10 ms frames make 2, 30 ms of 20 ms frames make 1, and a ptime
    // below the frame time makes 0.
    param->setting.frames_per_packet = static_cast<std::uint8_t>(ptime / param->info.frame_time_ms);
    param->setting.vad = false;
    return {
        .type = XQMEDIA_TYPE_AUDIO,
        .dir = XQMEDIA_DIR_ENCODING_DECODING,
        .remote_rtp = loopback(9),
        .codec = codec,
        .param = param,
        .tx_pt = static_cast<std::uint8_t>(codec.pt),
        .rx_pt = static_cast<std::uint8_t>(codec.pt),
        .tx_event_pt = event_pt,
        .rx_event_pt = event_pt,
    };
}

xqmedia::owned_stream media_rig::start_stream(const xqmedia_stream_info &info, xqmedia_transport *transport) const
{
    xqmedia::owned_stream stream;
    EXPECT_OK(xqmedia_stream_create(endpt, nullptr, info, transport, nullptr, stream.out()));
    EXPECT_OK(xqmedia_stream_start(stream.get()));
    return stream;
}

xqmedia::owned_transport media_rig::udp_transport(unsigned options) const
{
    // Port 0 lets the system pick a free port, which getsockname then reports.
    const auto open = [](xq_sock *sock, const xq_sockaddr &address, xq_sockaddr *bound) {
        EXPECT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_DGRAM, 0, sock));
        EXPECT_OK(xq_sock_bind(*sock, address));
        EXPECT_OK(xq_sock_getsockname(*sock, bound));
    };
    xqmedia_sock_info sockets;
    open(&sockets.rtp_sock, loopback(0), &sockets.rtp_addr_name);
    // Without a host, for the transport to fill in.
    open(&sockets.rtcp_sock, any_sockaddr(XQ_AF_INET), &sockets.rtcp_addr_name);

    xqmedia::owned_transport transport;
    EXPECT_OK(xqmedia_transport_udp_attach(endpt, nullptr, sockets, options, transport.out()));
    return transport;
}

xqmedia::owned_transport media_rig::ice_transport(unsigned comp_count)
{
    xq_ice_strans_cfg cfg;
    xq_ice_strans_cfg_default(&cfg);
    // ICE shares the rig's heap and I/O queue, so the polling thread drives it and no test has to
    // poll.
    cfg.stun_cfg = {runtime.factory(), xqmedia_endpt_get_ioqueue(endpt), timers_};
    cfg.stun.sock_cfg.bound_addr = loopback(0);
    cfg.stun.allow_loopback = true;

    const xqmedia_ice_cb callbacks{[](xqmedia_transport *transport, xq_ice_strans_op op, xq_status status) {
        if (op == XQ_ICE_STRANS_OP_NEGOTIATION && status == XQ_SUCCESS)
            ++static_cast<media_rig *>(xqmedia_transport_ice_get_user_data(transport))->ice_successes;
    }};
    xqmedia::owned_transport transport;
    EXPECT_OK(xqmedia_transport_ice_create(endpt, nullptr, comp_count, cfg, callbacks, 0, this, transport.out()));
    EXPECT_TRUE(await_ice(transport.get(), XQ_ICE_STRANS_STATE_READY));
    return transport;
}

xqmedia::owned_transport media_rig::srtp_transport(xqmedia_transport *member, xqmedia_srtp_use use, xq_str suite) const
{
    xqmedia_srtp_setting setting;
    xqmedia_srtp_setting_default(&setting);
    setting.use = use;
    // Without a suite, the list that the defaults brought stays.
    if (!suite.empty())
        setting.crypto = {{.name = suite}};

    xqmedia::owned_transport transport;
    EXPECT_OK(xqmedia_transport_srtp_create(endpt, member, &setting, transport.out()));
    return transport;
}

xqmedia_sdp_session *media_rig::local_sdp(xqmedia_transport *transport) const
{
    xqmedia_sdp_session *session = sdp("m=audio 4000 RTP/AVP 0\n");
    // Port 4000 is only there to make the line parse. It stays when the transport has no RTP
    // address to put in its place.
    if (const xqmedia_sock_info sockets = info_of(transport).sock_info; xq_sockaddr_has_addr(sockets.rtp_addr_name)) {
        EXPECT_OK(xqmedia_endpt_init_audio_media(session->media[0], pool(), "audio", sockets));
    }
    return session;
}

xqmedia_sdp_session *media_rig::encoded_sdp(xqmedia_transport *transport, const xqmedia_sdp_session *offer) const
{
    xqmedia_sdp_session *session = local_sdp(transport);
    EXPECT_OK(xqmedia_transport_encode_sdp(transport, pool(), session, offer, 0));
    return session;
}

sdp_exchange media_rig::renegotiate(xqmedia_transport *offerer, xqmedia_transport *answerer) const
{
    xqmedia_sdp_session *offer = encoded_sdp(offerer);
    xqmedia_sdp_session *answer = encoded_sdp(answerer, offer);
    // Each side passes its own description first and the other's second. The answerer starts
    // first, being the one that has both descriptions first.
    EXPECT_OK(xqmedia_transport_media_start(answerer, pool(), answer, offer, 0));
    EXPECT_OK(xqmedia_transport_media_start(offerer, pool(), offer, answer, 0));
    return {offer, answer};
}

sdp_exchange media_rig::negotiate(xqmedia_transport *offerer, xqmedia_transport *answerer) const
{
    EXPECT_OK(xqmedia_transport_media_create(offerer, pool(), 0, nullptr, 0));
    // This offer serves only to create the answerer's media. renegotiate() encodes another one,
    // and that is the one returned.
    EXPECT_OK(xqmedia_transport_media_create(answerer, pool(), 0, encoded_sdp(offerer), 0));
    return renegotiate(offerer, answerer);
}

void media_rig::await_judged(xqmedia_transport *tested)
{
    // A datagram from yet another source, which counts for nothing, is judged after all that came before it. A burst
    // may have filled the receive buffer, which then drops it, so it goes again every 100 ms or so.
    udp_peer marker;
    const xq_sockaddr port = info_of(tested).sock_info.rtp_addr_name;
    unsigned asked = 0;
    ASSERT_TRUE(wait_until([&] {
        // The first check sends at once, then every hundredth does. The wait relies on the
        // socket's queue being read in order.
        if (asked++ % 100 == 0)
            marker.send(port, xq_str{"junk"});
        return info_of(tested).rtp_source == marker.address();
    }));
}

xqmedia_transport_info media_rig::info_of(xqmedia_transport *transport)
{
    xqmedia_transport_info info;
    EXPECT_OK(xqmedia_transport_get_info(transport, &info));
    return info;
}

bool media_rig::await_ice(xqmedia_transport *transport, xq_ice_strans_state state)
{
    return wait_until([&] {
        const auto ice = info_of(transport).ice;
        // The state must match exactly: one that ICE has already passed through is not recognised
        // afterwards.
        return !ice || ice->state == state;
    });
}

xqmedia_port *port_of(const xqmedia::owned_stream &stream)
{
    xqmedia_port *port = nullptr;
    EXPECT_OK(xqmedia_stream_get_port(stream.get(), &port));
    return port;
}

xqmedia_rtcp_stat stat_of(const xqmedia::owned_stream &stream)
{
    xqmedia_rtcp_stat stat;
    EXPECT_OK(xqmedia_stream_get_stat(stream.get(), &stat));
    return stat;
}

std::string digits_of(const xqmedia::owned_stream &stream)
{
    const xqmedia_dtmf_digits digits = xqmedia_stream_get_dtmf(stream.get());
    return {digits.begin(), digits.end()};
}

void put(const xqmedia::owned_stream &stream, xqmedia::samples frame)
{
    audio copy(frame.begin(), frame.end());
    xqmedia_frame whole = copy.empty() ? xqmedia_frame{} : xqmedia::audio_frame(copy);
    EXPECT_OK(xqmedia_port_put_frame(port_of(stream), &whole));
}

audio get(const xqmedia::owned_stream &stream)
{
    audio samples(port_of(stream)->info.samples_per_frame());
    // The frame refers to `samples`, so the port writes straight into the vector that is returned.
    xqmedia_frame frame = xqmedia::audio_frame(samples);
    EXPECT_OK(xqmedia_port_get_frame(port_of(stream), &frame));
    return frame.type == XQMEDIA_FRAME_TYPE_AUDIO ? samples : audio{};
}

} // namespace xq::test
