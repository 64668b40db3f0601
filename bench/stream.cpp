// One PCMU frame out and one in: codec, RTP, RTCP statistics and jitter buffer, with no socket between them.
#include <codecs/g711.hpp>
#include <media/tests/support/wire_transport.hpp>
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/rtp/stream.hpp>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

/// 20 ms, which is two of the codec's frames.
using frame_samples = std::array<std::int16_t, 160>;

frame_samples speech()
{
    frame_samples samples;
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(0.3 * static_cast<double>(i)));
    return samples;
}

/// Kept out of line for `valgrind --tool=callgrind --toggle-collect='*frame_out_and_in*'`.
[[gnu::noinline]] void frame_out_and_in(xqmedia_port *port, xqmedia_frame out, xqmedia_frame in)
{
    xqmedia_port_put_frame(port, &out);
    xqmedia_port_get_frame(port, &in);
}

xq_status run_stream(benchmark::State &state, xq_pool_factory *factory)
{
    xq::owned<xqmedia_endpt, xqmedia_endpt_destroy> endpt;
    XQ_TRY(xqmedia_endpt_create(factory, nullptr, 0, endpt.out()));
    XQ_TRY(xqmedia_codec_g711_init(endpt.get()));

    xq::test::wire_transport wire;
    wire.feed(wire);
    const xqmedia_stream_info info{
        .dir = XQMEDIA_DIR_ENCODING_DECODING,
        .remote_rtp = xq::any_sockaddr(XQ_AF_INET),
        .codec = {XQMEDIA_TYPE_AUDIO, XQMEDIA_RTP_PT_PCMU, "PCMU", 8000, 1},
    };
    xqmedia::owned_stream stream;
    xqmedia_port *port = nullptr;
    XQ_TRY(xqmedia_stream_create(endpt.get(), nullptr, info, &wire, nullptr, stream.out()));
    XQ_TRY(xqmedia_stream_start(stream.get()));
    XQ_TRY(xqmedia_stream_get_port(stream.get(), &port));

    frame_samples spoken = speech();
    frame_samples heard;
    xq_timestamp now = 0;
    for (auto _ : state)
        frame_out_and_in(port, xqmedia::audio_frame(spoken, now += spoken.size()), xqmedia::audio_frame(heard));

    xqmedia_rtcp_stat stat;
    XQ_TRY(xqmedia_stream_get_stat(stream.get(), &stat));
    return stat.rx.packets == state.iterations() ? XQ_SUCCESS : XQ_EBUG;
}

void pcmu_round_trip(benchmark::State &state)
{
    xq_log_set_level(1);
    if (xq_init() != XQ_SUCCESS)
        return state.SkipWithError("no runtime");
    xq_caching_pool factory;
    xq_caching_pool_init(&factory, nullptr, 0);
    if (const xq_status status = run_stream(state, &factory); status != XQ_SUCCESS)
        state.SkipWithError(xq::status_text{status}.c_str());
    xq_caching_pool_destroy(&factory);
    xq_shutdown();
}
BENCHMARK(pcmu_round_trip);

} // namespace
