#include <tests/support/linphone.hpp>

#include <filesystem>

namespace xq::test {
namespace {

using namespace std::chrono_literals;

/// Longer than any call of a test.
constexpr std::chrono::seconds tone_length{60};

// Its database, and with it its transports, wait for this folder.
constexpr const char *data_folder = "home/.local/share/linphone";

/// A port of 0 turns a transport off. Without a watch on the network it takes loopback for a network that is up.
std::string settings(const linphone_options &options)
{
    std::string rc = "[sip]\nsip_port=" + std::to_string(options.port) + "\nsip_tcp_port=0\nsip_tls_port=0\n";
    rc += "[rtp]\naudio_rtp_port=" + std::to_string(options.rtp_port) + "\n";
    rc += "[net]\nauto_net_state_mon=0\n";
    for (std::size_t i = 0; i < options.codecs.size(); ++i) {
        const std::string &codec = options.codecs[i];
        const std::size_t slash = codec.find('/');
        rc += "[audio_codec_" + std::to_string(i) + "]\nmime=" + codec.substr(0, slash) +
              "\nrate=" + codec.substr(slash + 1) + "\nchannels=1\nenabled=1\n";
    }
    return rc;
}

std::vector<std::string> prepare(const linphone_options &options, const temp_dir &files)
{
    std::filesystem::create_directories(files.path(data_folder));
    write_wav(files.path("said.wav"), make_tone(options.tone, options.clock_rate, tone_length));
    return {"linphonec", "-c", files.write("linphonerc", settings(options))};
}

} // namespace

linphone::linphone(const linphone_options &options)
    : process{prepare(options, *this), {"HOME=" + path("home")}},
      uri_{"sip:linphone@127.0.0.1:" + std::to_string(options.port)}, clock_rate_{options.clock_rate}
{
    command("soundcard use files");
    command("autoanswer enable");
    command("play " + path("said.wav"));
    command("record " + path("heard.wav"));
    EXPECT_TRUE(await_output("Auto answer enabled.") && await_udp_port(options.port)) << "linphone did not start";
}

bool linphone::call(const std::string &destination)
{
    command("call " + destination);
    return await_output(" connected.");
}

sound linphone::heard() const
{
    // It fills in the header's format only when the recording ends, and records at the codec's rate.
    constexpr std::size_t header_size = 44;
    const std::string recording = read_file(path("heard.wav"));
    if (recording.size() <= header_size)
        return {clock_rate_};
    return {clock_rate_, raw_samples(std::string_view{recording}.substr(header_size))};
}

} // namespace xq::test
