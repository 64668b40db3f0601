/*
 * Starts the phone executable for a test, types into it and checks how it ends. The options become
 * a command line, for which a sound file is written first if the phone is to play a tone. The
 * constructor waits until the phone reports success, and the destructor asks it to end and
 * searches its output for sanitizer reports.
 */
#include <app/tests/support/phone.hpp>

#include <csignal>

namespace xq::test {
namespace {

using namespace std::chrono_literals;

sound said_sound(const phone_options &options)
{
    constexpr unsigned clock_rate = 16000;
    if (!options.unbroken_tone)
        return make_beeps(options.tone, clock_rate, 2s);

    sound said{clock_rate};
    // The new samples are zero, which makes the silent lead-in: 16000 samples for one second,
    // followed by 60 s of tone.
    said.samples.resize(static_cast<std::size_t>(clock_rate * unbroken_tone_lead_in.count()));
    said.append(make_tone(options.tone, clock_rate, 60s).samples);
    return said;
}

words command_line(const phone_options &options, const temp_dir &files)
{
    // Port 5060 gives 44000 and 5062 gives 44800. SIP ports with the same last two digits would
    // share their RTP ports.
    const int rtp_port = 20000 + options.port % 100 * 400;
    words command{phone_executable(), "--local-port", std::to_string(options.port), "--rtp-port",
                  std::to_string(rtp_port)};
    if (options.null_audio)
        command.push_back("--null-audio");
    if (options.tone != 0) {
        write_wav(files.path("said.wav"), said_sound(options));
        // Voice detection would take a steady tone for background noise.
        command = command + words{"--play-file", files.path("said.wav"),  "--auto-play", "--no-vad",
                                  "--rec-file",  files.path("heard.wav"), "--auto-rec"};
    }
    // The test's own arguments come after the defaults.
    return command + options.arguments;
}

} // namespace

// "words" is a std type, so argument-dependent lookup does not find this operator; code outside
// xq::test needs a using directive.
words operator+(words first, const words &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string phone_executable()
{
    return XQSUA_EXECUTABLE;
}

words account_options(const std::string &user, const std::string &domain, const std::string &password)
{
    return {"--id=sip:" + user + '@' + domain, "--registrar=sip:" + domain, "--realm=*", "--username=" + user,
            "--password=" + password};
}

words turn_options(const coturn &server)
{
    return {"--use-turn",    "--turn-srv", server.host() + ':' + std::to_string(server.port()),
            "--turn-user",   coturn::user, "--turn-passwd",
            coturn::password};
}

// The temp_dir base is built before the process base, so the directory exists when command_line
// writes the sound file into it.
phone::phone(const phone_options &options)
    : process{command_line(options, *this)}, uri_{"sip:" + options.host + ":" + std::to_string(options.port)}
{
    EXPECT_TRUE(await_output(": Success")) << "the phone did not start";
}

phone::~phone()
{
    signal(SIGTERM);
    // If no exit status arrives, INT32_MAX stands in for it and fails the check.
    EXPECT_LE(await_exit().value_or(INT32_MAX), 1) << "the phone crashed, or did not end";

    // The substr is evaluated only if the check fails, so it is never called with npos, which
    // would throw.
    const std::string shown = output();
    for (const char *report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(shown.find(report), std::string::npos) << shown.substr(shown.find(report), 8000);
}

void phone::type(const words &lines)
{
    for (const std::string &line : lines)
        process::write(line + "\n");
}

bool phone::call(const std::string &destination)
{
    // Output is awaited from after the last match, so an earlier call's confirmation does not
    // count.
    type({"m", destination});
    return await_output("state changed to CONFIRMED");
}

} // namespace xq::test
