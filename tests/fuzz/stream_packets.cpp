// Whatever a peer sends, a running stream keeps playing and reporting.
//
// The input is a byte that picks the codec, and then steps: a byte that picks what happens, and a packet behind its
// length.
#include <codecs/registration.hpp>
#include <media/tests/support/wire_transport.hpp>
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/rtp/stream.hpp>

#include <cstdlib>
#include <vector>

namespace {

constexpr xq_str codec_ids[] = {"PCMU", "G722", "speex/8000", "speex/32000", "GSM", "iLBC", "L16/16000/2"};
constexpr std::uint8_t audio_pt = 0;
constexpr std::uint8_t event_pt = 1;

enum step : std::uint8_t { rtp, rtcp, tick, step_count };

void require(xq_status status)
{
    if (status != XQ_SUCCESS)
        std::abort();
}

xqmedia_endpt *start_endpoint()
{
    // Log lines are printed, since they quote the peer, and then dropped.
    xq_log_set_writer([](int, xq_str) {});
    static xq_caching_pool factory;
    static xqmedia_endpt *endpt = nullptr;
    require(xq_init());
    require(xq_caching_pool_init(&factory, nullptr, 0));
    require(xqmedia_endpt_create(&factory, nullptr, 0, &endpt));
    require(xqmedia_codec_register_audio_codecs(endpt, nullptr));
    return endpt;
}

xqmedia_stream_info choose_stream(xqmedia_endpt *endpt, std::uint8_t choice)
{
    xqmedia_codec_list codecs;
    require(xqmedia_codec_mgr_find_codecs_by_id(xqmedia_endpt_get_codec_mgr(endpt),
                                                codec_ids[choice % std::size(codec_ids)], &codecs));
    return {
        .dir = choice & 0x80 ? XQMEDIA_DIR_DECODING : XQMEDIA_DIR_ENCODING_DECODING,
        .remote_rtp = xq::any_sockaddr(XQ_AF_INET),
        .codec = codecs.front().info,
        .rx_pt = audio_pt,
        .rx_event_pt = event_pt,
        .jitter_buffer = {.initial_prefetch = choice & 0x40 ? 60 : -1},
    };
}

void play_and_report(xqmedia_stream *stream)
{
    xqmedia_port *port = nullptr;
    require(xqmedia_stream_get_port(stream, &port));
    std::vector<std::int16_t> samples(port->info.samples_per_frame());
    xqmedia_frame frame = xqmedia::audio_frame(samples);
    require(xqmedia_port_get_frame(port, &frame));
    require(xqmedia_stream_send_rtcp_sdes(stream));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static xqmedia_endpt *const endpt = start_endpoint();
    xq::byte_reader in{{data, size}};
    xq::test::wire_transport wire;
    xqmedia::owned_stream stream;
    require(xqmedia_stream_create(endpt, nullptr, choose_stream(endpt, in.u8()), &wire, nullptr, stream.out()));
    require(xqmedia_stream_start(stream.get()));

    while (!in.empty()) {
        const int next = in.u8() % step_count;
        if (next == tick) {
            play_and_report(stream.get());
            continue;
        }
        // A copy, so that the sanitizer sees where the packet ends.
        const xq::bytes bytes = in.bytes(in.u8());
        const std::vector packet(bytes.begin(), bytes.end());
        if (next == rtp)
            wire.deliver_rtp(packet);
        else
            wire.deliver_rtcp(packet);
    }
    return 0;
}
