// The bridge's tick and the codecs, against the real time that they have.
#include <media/tests/support/open_codec.hpp>
#include <tests/support/allocation_counter.hpp>
#include <xqmedia/audio/bridge/conference.hpp>

#include <benchmark/benchmark.h>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// At this rate a frame of 20 ms has 320 samples.
constexpr unsigned bridge_rate = 16000;
constexpr unsigned frame_time_ms = 20;
constexpr unsigned port_count = 32;

/// Gives the same frame again and again, and swallows what it gets.
struct talker : xqmedia_port {
    // The speech is one frame long and is made before the body runs, so its size can serve as the
    // port's samples per frame.
    talker(unsigned clock_rate, double amplitude, unsigned seed)
        : speech{make_babble(clock_rate, frame_time_ms * 1ms, amplitude, seed)}
    {
        xqmedia_port_info_init(&info, "talker", 0, clock_rate, 1, XQMEDIA_PCM_BITS, speech.samples.size());
        // These lambdas capture nothing, as they must to become plain function pointers; get_frame
        // finds its talker by casting the port.
        put_frame = [](xqmedia_port *, xqmedia_frame *) { return XQ_SUCCESS; };
        get_frame = [](xqmedia_port *port, xqmedia_frame *frame) {
            const std::vector<std::int16_t> &samples = static_cast<talker *>(port)->speech.samples;
            std::copy(samples.begin(), samples.end(), frame->samples().begin());
            return XQ_SUCCESS;
        };
    }

    sound speech;
};

/// `seconds_per_iteration` is how long the audio of one iteration lasts.
void report(benchmark::State &state, double seconds_per_iteration, const allocation_counter &allocations)
{
    // Read this after the measured loop, since it takes the count as it stands at the call.
    const auto allocated = static_cast<double>(allocations.count());
    state.counters["allocations"] = allocated;
    // The library multiplies the value by the iterations and divides by the time: 0.02 s of audio
    // handled in 0.2 ms gives 100.
    state.counters["x_real_time"] = {seconds_per_iteration, benchmark::Counter::kIsIterationInvariantRate};
}

/// Each of 32 ports transmits to so many others. A tick within 1% of its frame time is 100 times real time.
void tick(benchmark::State &state, unsigned port_rate, double amplitude)
{
    runtime base;
    std::vector<talker> talkers;
    // All talkers are made before the bridge gets their addresses, because a growing vector would
    // move them. The index as seed gives them different speech.
    for (unsigned i = 0; i < port_count; ++i)
        talkers.emplace_back(port_rate, amplitude, i);

    std::vector<std::int16_t> buffer(xqmedia::samples_per_frame(bridge_rate, 1, frame_time_ms));
    // Declared after the talkers and the pool's runtime, so the bridge is destroyed before them.
    xq::owned<xqmedia_conf, xqmedia_conf_destroy> conf;
    ASSERT_OK(xqmedia_conf_create(base.pool(), 254, bridge_rate, 1, buffer.size(), XQMEDIA_PCM_BITS,
                                  XQMEDIA_CONF_NO_DEVICE, conf.out()));
    for (talker &port : talkers)
        ASSERT_OK(xqmedia_conf_add_port(conf.get(), base.pool(), &port, {}, nullptr));
    // The talkers are addressed as slots 1 to 32. The modulo wraps around: source 31 with step 1
    // reaches slot 1. Steps stay below 32, so no port is connected to itself.
    for (unsigned source = 0; source < port_count; ++source)
        for (unsigned step = 1; step <= state.range(0); ++step)
            xqmedia_conf_connect_port(conf.get(), 1 + source, 1 + (source + step) % port_count);

    // Starts after the setup, whose allocations are not part of a tick.
    const allocation_counter allocations;
    for (auto _ : state) {
        // With no device to drive the bridge, asking the master port for a frame is what makes it
        // tick.
        xqmedia_frame frame = xqmedia::audio_frame(buffer);
        xqmedia_port_get_frame(xqmedia_conf_get_master_port(conf.get()), &frame);
    }
    report(state, frame_time_ms / 1000.0, allocations);
    state.counters["connections"] = xqmedia_conf_get_connect_count(conf.get());
}
// The last argument, 31, connects everybody to everybody else, which makes 992 connections.
BENCHMARK_CAPTURE(tick, own_rate, bridge_rate, 4000)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(port_count - 1);
// Many talkers at amplitude 32000 add up to far more than a 16-bit sample holds, so this measures
// mixing under overload.
BENCHMARK_CAPTURE(tick, own_rate_overloaded, bridge_rate, 32000)->Arg(port_count - 1);
// Ports at 8000 Hz on a bridge at 16000 Hz need their rate converted.
BENCHMARK_CAPTURE(tick, resampled, 8000, 4000)->Arg(1);

/// One frame encoded and decoded.
void codec(benchmark::State &state, const char *id)
{
    media_runtime media;
    open_codec coder{media, id};
    const auto &info = coder.param().info;
    sound speech = make_babble(info.clock_rate, 3s);
    std::vector<std::int16_t> pcm(coder.samples_per_frame());
    // As many bytes as the PCM frame has, which leaves room even for L16, which does not compress.
    std::vector<std::uint8_t> payload(std::span{pcm}.size_bytes());
    std::size_t start = 0;

    const allocation_counter allocations;
    for (auto _ : state) {
        xqmedia_frame coded{.buf = payload.data()};
        xqmedia_frame decoded = xqmedia::audio_frame(pcm);
        coder->encode(coder.get(), xqmedia::audio_frame({&speech.samples[start], pcm.size()}), payload.size(), &coded);
        coder->decode(coder.get(), coded, decoded.size, &decoded);
        // Walks through the speech frame by frame and then starts again. The 3 s must hold a whole
        // number of frames, or the last slice would run past the end: with 160 samples at 8000 Hz,
        // start goes up to 23840 and then back to 0.
        start = (start + pcm.size()) % speech.samples.size();
    }
    report(state, info.frame_time_ms / 1000.0, allocations);
}
BENCHMARK_CAPTURE(codec, pcmu, "PCMU");
BENCHMARK_CAPTURE(codec, pcma, "PCMA");
BENCHMARK_CAPTURE(codec, g722, "G722");
BENCHMARK_CAPTURE(codec, gsm, "GSM");
BENCHMARK_CAPTURE(codec, ilbc, "iLBC");
// Speex is measured at three clock rates, so its id has to name the rate as well.
BENCHMARK_CAPTURE(codec, speex_8000, "speex/8000");
BENCHMARK_CAPTURE(codec, speex_16000, "speex/16000");
BENCHMARK_CAPTURE(codec, speex_32000, "speex/32000");
BENCHMARK_CAPTURE(codec, l16_16000, "L16/16000/1");

} // namespace
