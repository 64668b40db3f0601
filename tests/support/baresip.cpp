/*
 * Runs baresip as a child process, set up by files in a temporary directory and steered by
 * commands written to it. The constructor writes the configuration, starts the program and waits
 * for its ready message, so the other methods find it listening. Calls are confirmed by watching
 * its output. What it hears lands as recordings in the same directory, where heard() collects
 * them, but only if the options ask for it to be observed.
 */
#include <tests/support/baresip.hpp>

#include <filesystem>
#include <set>

namespace xq::test {
namespace {

/// Without a source of the same name, an "aubridge" player discards what it is given.
constexpr const char *fixed_settings = R"(
module_path /usr/lib/baresip/modules
module stdio.so
module g711.so
module g722.so
module gsm.so
module l16.so
module srtp.so
module ice.so
module turn.so
module aufile.so
module aubridge.so
module_tmp account.so
module_app contact.so
module_app menu.so
audio_player aubridge,speaker
audio_alert aubridge,ringer
call_max_calls 32
)";

std::string host_port(const baresip_options &options)
{
    return options.host + ':' + std::to_string(options.port);
}

std::string own_uri(const baresip_options &options)
{
    return "sip:baresip@" + host_port(options);
}

// Writes everything that baresip reads at its start, and only then returns the command line, so
// the process cannot start before its files exist.
std::vector<std::string> prepare(const baresip_options &options, const temp_dir &files)
{
    write_wav(files.path("said.wav"), make_beeps(options.tone, options.clock_rate, options.tone_length));

    std::string config = fixed_settings;
    config += "sip_listen " + host_port(options) + '\n';
    config += "net_interface " + options.host + '\n';
    config += "audio_source aufile," + files.path("said.wav") + '\n';
    // The recordings go to the directory of the configuration, which is where heard() looks for
    // them.
    if (options.observed)
        config += "module sndfile.so\nsnd_path " + files.path() + '\n';
    files.write("config", config);
    files.write("accounts", '<' + own_uri(options) + ">;regint=0;answermode=auto" + options.account_parameters + '\n');
    // The file is written even without a contact, so that it exists in either case.
    files.write("contacts", options.contact.empty() ? "" : '<' + options.contact + ">\n");

    std::vector<std::string> command{"baresip", "-4", "-f", files.path()};
    if (options.observed)
        command.push_back("-s");
    return command;
}

} // namespace

// The temporary directory is the first base class, so it exists by the time prepare() fills it for
// the process, the second one.
baresip::baresip(const baresip_options &options) : process{prepare(options, *this)}, uri_{own_uri(options)}
{
    // A failed wait is recorded in the test but does not stop the constructor.
    EXPECT_TRUE(await_output("baresip is ready.")) << "baresip did not start";
}

bool baresip::call(const std::string &destination)
{
    command("dial " + destination);
    return await_output("Call established");
}

// Player and source get the same device name, which joins what is heard to what is sent. The
// counter makes each name new: echo1, then echo2.
void baresip::start_echo()
{
    // A bridge whose player has been restarted carries nothing any more.
    const std::string bridge = "aubridge,echo" + std::to_string(++echo_count_);
    command("auplay " + bridge);
    command("ausrc " + bridge);
}

sound baresip::heard() const
{
    // Each stream has a file of its own, named after the time of its start.
    std::set<std::string> recordings;
    // The directory is listed in no particular order. The set sorts the names, and so puts the
    // recordings in the order of their start. Only the decoded side is taken, which is what
    // baresip received.
    for (const auto &entry : std::filesystem::directory_iterator{path()})
        if (entry.path().string().ends_with("-dec.wav"))
            recordings.insert(entry.path());

    sound all;
    for (const std::string &recording : recordings) {
        const sound part = read_unfinished_wav(recording);
        // The first recording with samples is taken whole, so its format stands for all, and later
        // ones add only their samples. Without any recording the result is an empty sound.
        if (all.samples.empty())
            all = part;
        else
            all.append(part.samples);
    }
    return all;
}

} // namespace xq::test
