// The executable with SIPp calling it. Whatever it is compared with runs at the same time, so that the rest of the
// machine's load weighs on all alike. The results are the counters; docs/performance.md explains them.
#include <app/tests/support/phone.hpp>
#include <bench/support/bare_loop.hpp>
#include <bench/support/usage.hpp>
#include <tests/support/baresip.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>
#include <tests/support/sipp.hpp>

#include <benchmark/benchmark.h>

#include <thread>

using namespace std::chrono_literals;
using namespace xq::bench;
using namespace xq::test;

namespace {

constexpr unsigned max_calls = 32;
constexpr unsigned calls_per_second = 40;
constexpr unsigned calls_per_batch = 2000;

constexpr auto measuring_time = 20s;
/// For all calls to be made, and their jitter buffers to fill.
constexpr auto settling_time = 4s;
/// A BYE's server transaction waits 32 s for repetitions over UDP, and its dialog with it.
constexpr auto transaction_expiry = 35s;

constexpr std::uint16_t phone_port = 5060;
constexpr std::uint16_t second_phone_port = 5062;
constexpr std::uint16_t baresip_port = 5070;
constexpr std::uint16_t echo_port = 5074;

/// Every frame holds whole periods of it, so the echoes of all calls add up in phase, and the level of the recording
/// tells how many of them are heard.
constexpr double tone_frequency = 400;
constexpr double tone_amplitude = 500;

const words answering{"--max-calls",     std::to_string(max_calls),
                      "--auto-answer",   "200",
                      "--no-tones",      "--no-vad",
                      "--log-level",     "3",
                      "--app-log-level", "3"};
const words narrow_band{"--clock-rate", "8000"};

/// Each SIPp takes ports of its own, which follow from those of the program that it serves.
sipp_options sipp_for(std::uint16_t served_port)
{
    return {.port = static_cast<std::uint16_t>(served_port + 100),
            .media_port = static_cast<std::uint16_t>(6000 + served_port % 100 * 4)};
}

sipp_options calls_to(std::uint16_t port, unsigned count, std::chrono::milliseconds length)
{
    sipp_options options = sipp_for(port);
    options.scenario = "uac";
    options.remote = "127.0.0.1:" + std::to_string(port);
    options.calls = count;
    // baresip takes calls only for the user of its account; our phone takes them for anybody.
    options.arguments = {"-s",
                         "baresip",
                         "-rtp_echo",
                         "-r",
                         std::to_string(calls_per_second),
                         "-l",
                         std::to_string(max_calls),
                         "-d",
                         std::to_string(length.count())};
    return options;
}

/// A phone that plays the tone to every call and records the mix of all that it hears.
class playing_phone : private temp_dir {
public:
    playing_phone(std::uint16_t port, unsigned clock_rate) : program{{.port = port, .arguments = arguments(clock_rate)}}
    {}

    double calls_heard() const { return read_unfinished_wav(path("heard.wav")).last(1s).amplitude() / tone_amplitude; }

    phone program;

private:
    words arguments(unsigned clock_rate) const
    {
        write_wav(path("said.wav"), make_tone(tone_frequency, clock_rate, 2s, tone_amplitude));
        return answering +
               words{"--clock-rate", std::to_string(clock_rate), "--play-file", path("said.wav"), "--auto-play",
                     "--rec-file",   path("heard.wav"),          "--auto-rec"};
    }
};

/// Asks every millisecond from the moment that the process is spawned.
void first_options(benchmark::State &state)
{
    const std::string request = sip_request{}.text();
    double slowest = 0;
    for (auto _ : state) {
        udp_peer asker;
        const auto start = std::chrono::steady_clock::now();
        process starting{words{phone_executable(), "--null-audio"} + answering + narrow_band};
        do
            asker.send(loopback(phone_port), request);
        while (status_code(asker.receive(1ms).value_or("")) != 200 && starting.running());
        if (!starting.running())
            return state.SkipWithError("the phone did not start");

        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(taken.count());
        slowest = std::max(slowest, taken.count());
    }
    state.counters["slowest_ms"] = 1000 * slowest;
}
BENCHMARK(first_options)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void idle(benchmark::State &state)
{
    const phone ours{{.port = phone_port, .arguments = answering + narrow_band}};
    const baresip theirs{{.port = baresip_port, .observed = false}};
    std::this_thread::sleep_for(settling_time);

    const cpu_meter our_cpu{ours}, their_cpu{theirs};
    for (auto _ : state)
        std::this_thread::sleep_for(measuring_time);

    state.counters["cpu_percent"] = our_cpu.percent_of_core();
    state.counters["cpu_percent_baresip"] = their_cpu.percent_of_core();
    state.counters["resident_mib"] = resident_mib(ours);
}
BENCHMARK(idle)->Iterations(1)->Unit(benchmark::kSecond);

/// As many PCMU calls as the phone takes, with audio both ways. The bridge of the second phone runs at the default
/// rate, and so converts every call's frames in both directions.
void calls_with_audio(benchmark::State &state)
{
    const playing_phone ours{phone_port, 8000}, wide{second_phone_port, 16000};
    const baresip theirs{{.port = baresip_port, .observed = false}};
    sipp_options echo_options = sipp_for(echo_port);
    echo_options.arguments = {"-rtp_echo"};
    const sipp echo{echo_options};
    bare_loop bare{max_calls, loopback(echo_options.media_port)};

    const auto length = settling_time + measuring_time + 2s;
    sipp callers[]{sipp{calls_to(phone_port, max_calls, length)}, sipp{calls_to(second_phone_port, max_calls, length)},
                   sipp{calls_to(baresip_port, max_calls, length)}};
    std::this_thread::sleep_for(settling_time);

    const cpu_meter our_cpu{ours.program}, wide_cpu{wide.program}, their_cpu{theirs}, bare_cpu;
    for (auto _ : state)
        if (bare.run_for(measuring_time) < 0.99)
            state.SkipWithError("the bare loop lost its packets");

    state.counters["cpu_percent"] = our_cpu.percent_of_core();
    state.counters["cpu_percent_16khz"] = wide_cpu.percent_of_core();
    state.counters["cpu_percent_bare"] = bare_cpu.percent_of_core();
    state.counters["cpu_percent_baresip"] = their_cpu.percent_of_core();
    state.counters["of_bare"] = our_cpu.milliseconds() / bare_cpu.milliseconds();
    state.counters["of_baresip"] = our_cpu.milliseconds() / their_cpu.milliseconds();
    state.counters["peak_mib"] = peak_resident_mib(ours.program);
    state.counters["peak_mib_16khz"] = peak_resident_mib(wide.program);
    state.counters["peak_mib_baresip"] = peak_resident_mib(theirs);
    state.counters["calls_heard"] = ours.calls_heard();
    state.counters["calls_heard_16khz"] = wide.calls_heard();

    for (sipp &caller : callers)
        if (!caller.succeeded())
            state.SkipWithError("a call failed");
}
BENCHMARK(calls_with_audio)->Iterations(1)->Unit(benchmark::kSecond);

/// Each call is hung up as soon as it is answered. Tells whether all succeeded.
bool make_batch_of_calls()
{
    sipp to_ours{calls_to(phone_port, calls_per_batch, 0ms)}, to_theirs{calls_to(baresip_port, calls_per_batch, 0ms)};
    std::this_thread::sleep_for(1s * calls_per_batch / calls_per_second);
    return to_ours.succeeded() && to_theirs.succeeded();
}

/// The first batch warms the heap up, but its CPU time counts like the second's.
void short_calls(benchmark::State &state)
{
    const phone ours{{.port = phone_port, .arguments = answering + narrow_band}};
    const baresip theirs{{.port = baresip_port, .tone_length = 1s, .observed = false}};

    const cpu_meter our_total{ours}, their_total{theirs};
    double our_ms = 0;
    double their_ms = 0;
    std::vector<double> resident;
    for (auto _ : state) {
        const cpu_meter our_cpu{ours}, their_cpu{theirs};
        if (!make_batch_of_calls())
            return state.SkipWithError("a call failed");
        our_ms += our_cpu.milliseconds();
        their_ms += their_cpu.milliseconds();

        std::this_thread::sleep_for(transaction_expiry);
        resident.push_back(resident_mib(ours));
    }

    const auto calls = static_cast<double>(state.iterations() * calls_per_batch);
    state.counters["cpu_ms_per_call"] = our_ms / calls;
    state.counters["cpu_ms_per_call_baresip"] = their_ms / calls;
    state.counters["of_baresip"] = our_ms / their_ms;
    state.counters["of_baresip_with_pauses"] = our_total.milliseconds() / their_total.milliseconds();
    state.counters["resident_mib"] = resident.back();
    state.counters["growth_kib"] = 1024 * (resident.back() - resident.front());
}
BENCHMARK(short_calls)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
