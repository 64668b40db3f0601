#include <tests/support/sound_card.hpp>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace xq::test {

namespace {

constexpr unsigned speaker_rate = 16000;

std::vector<std::string> raw_client(std::string program, std::string device, const sound &format, std::string file)
{
    return {std::move(program),
            "--device=" + device,
            "--raw",
            "--format=s16ne",
            "--rate=" + std::to_string(format.clock_rate),
            "--channels=" + std::to_string(format.channel_count),
            "--latency-msec=40",
            std::move(file)};
}

} // namespace

scoped_variable::scoped_variable(std::string name, const std::string &value) : name_{std::move(name)}
{
    if (const char *old_value = std::getenv(name_.c_str()))
        old_value_ = old_value;
    setenv(name_.c_str(), value.c_str(), 1);
}

scoped_variable::~scoped_variable()
{
    if (old_value_)
        setenv(name_.c_str(), old_value_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

alsa_configuration::alsa_configuration(std::string_view text)
    : path_{"ALSA_CONFIG_PATH", directory_.write("alsa.conf", text)}
{}

pulse_sound_card::pulse_sound_card()
{
    const std::string socket = directory_.path("socket");
    variables_.emplace_back("PULSE_SERVER", "unix:" + socket);
    variables_.emplace_back("PULSE_COOKIE", directory_.path("cookie"));
    variables_.emplace_back("PULSE_SINK", "speaker");
    variables_.emplace_back("PULSE_SOURCE", "mic.monitor");

    // Without "norewinds" an idle null sink sleeps for two seconds at a time, and its first client waits that long.
    server_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                             "--disable-shm", "--use-pid-file=no", "-L",
                                             "module-null-sink sink_name=speaker norewinds=1", "-L",
                                             "module-null-sink sink_name=mic norewinds=1", "-L",
                                             "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                    std::vector<std::string>{"HOME=" + directory_.path(), "XDG_RUNTIME_DIR=" + directory_.path()});
    EXPECT_TRUE(wait_until([] { return run({"pactl", "info"}).status == 0; })) << server_->output();

    listener_.emplace(raw_client("parec", "speaker.monitor", {speaker_rate}, directory_.path("speaker")));
    EXPECT_TRUE(wait_until([this] { return !heard().samples.empty(); })) << listener_->output();
}

void pulse_sound_card::speak(const sound &speech)
{
    talker_.reset();
    talker_.emplace(raw_client("paplay", "mic", speech, directory_.write("speech", raw_bytes(speech))));
}

sound pulse_sound_card::heard() const
{
    return {speaker_rate, raw_samples(read_file(directory_.path("speaker")))};
}

bool pulse_sound_card::await_tone(double frequency, std::chrono::milliseconds length)
{
    return wait_until([&] {
        // Measuring takes time that the device's thread needs more.
        std::this_thread::sleep_for(50ms);
        return heard().time_with_tone(frequency) >= length;
    });
}

} // namespace xq::test
