/*
 * Runs whole phone processes and checks how they start, reload and end: the exit status, what the
 * other side is told, and what is left at the registrar and on disk. A phone that quits by command
 * or at the end of its input exits with 0, one that fails to start or is stopped by a signal with
 * 1. Most checks therefore wait for the exit first and then look at the traces the phone has left.
 */
#include <app/tests/support/phone.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>

#include <csignal>
#include <filesystem>

namespace {

using namespace xq::test;

TEST(Start, AFailureExitsWithOneAndAnInquiryWithZero)
{
    // Holds the port for the whole test, which makes the last case fail to bind.
    const udp_peer occupied{5070};
    // Arguments, expected exit status and a text that must be shown. The tone in the fourth case
    // is valid, so that start fails at the missing file and has to undo what it had set up.
    const std::tuple<words, int, const char *> cases[] = {
        {{"--help"}, 0, "  --reg-timeout=SEC   Optional registration interval (default 300)\n"},
        {{"--version"}, 0, " XQ_VERSION                : 2.4"},
        {{"--ptime=5"}, 1, "Error: invalid --ptime option"},
        {{"--play-tone=440,0,100,0", "--play-file=/missing.wav"}, 1, "Unable to open file for playback"},
        {{"--null-audio", "--bound-addr=127.0.0.1", "--local-port=5070"}, 1, "Address already in use"},
    };
    for (const auto &[arguments, status, text] : cases) {
        const run_result result = run(words{phone_executable()} + arguments);
        EXPECT_EQ(result.status, status) << result.output;
        EXPECT_GT(occurrences(result.output, text), 0u) << result.output;
        // In a build with sanitizers, a report on the way out would fail the case too.
        EXPECT_EQ(occurrences(result.output, "Sanitizer"), 0u) << result.output;
    }
}

TEST(Input, AScriptRunsThroughReloadsAndItsEndQuits)
{
    phone script{{.arguments = {"--add-buddy=sip:a@b", "--stdout-refresh=1", "--stdout-refresh-text=tick"}}};
    script.type({"V", "loud", "", "V", "", ""});
    script.type({"S", "TWO WORDS", "sip:127.0.0.1:5060"});
    // "L" reloads the phone twice, and the deleted buddy is back from the options afterwards. The
    // last answer, 39 characters, is too long for a password.
    script.type({"echo 1", "-b", "1", "L", "sleep 1", "L", "?", std::string(80, 'q'), "+a", "sip:a@b", "sip:b", "*",
                 "a", std::string(29, 'p') + "q-overflow"});
    for (int round = 0; round < 2; ++round)
        ASSERT_SHOWS(script, "Adjust mic level: [ 1.0x]");
    ASSERT_SHOWS(script, "Unable to send request");
    ASSERT_SHOWS(script, "Buddy 0 deleted");
    ASSERT_SHOWS(script, "[ 1] <?>  sip:a@b");
    ASSERT_SHOWS(script, ">>> ?\nInvalid input ?\n>>>>");
    ASSERT_SHOWS(script, "Auth Password: (empty to cancel): Invalid input\n");
    ASSERT_SHOWS(script, "tick\n");

    script.close_input();
    ASSERT_SHOWS(script, "Cannot switch back to console from file redirection");
    EXPECT_EQ(script.await_exit(), 0);
    // The first start and two reloads.
    EXPECT_EQ(occurrences(script.output(), "Ready: Success"), 3u);
    // "overflow" is the tail of the overlong password and must not come back as a line of its own.
    // Colour codes are unwanted because this output is no terminal.
    for (const char *unwanted : {"overflow", "\033[", "Pool is not released", "syntax error"})
        EXPECT_EQ(occurrences(script.output(), unwanted), 0u) << unwanted;
}

TEST(Output, ATerminalGetsColour)
{
    // script runs the phone on a pseudo-terminal, and its -e passes on the phone's exit status,
    // which is checked below.
    process terminal{{"script", "-qec", phone_executable() + " --null-audio", "/dev/null"}};
    ASSERT_SHOWS(terminal, "\033[1;37m");
    ASSERT_SHOWS(terminal, ">>> ");
    terminal.write("q\n");
    EXPECT_EQ(terminal.await_exit(), 0);
}

// The parameter is the signal to send, with 0 for the quit key.
class Ending : public testing::TestWithParam<int> {};

TEST_P(Ending, HangsUpUnregistersAndClosesTheRecording)
{
    kamailio registrar;
    phone callee{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = 700}};
    phone caller{{.arguments = {"--id", registrar.uri("alice"), "--registrar", registrar.uri()}, .tone = 440}};
    // Without this wait, the empty bindings at the end could mean that the phone had never
    // registered.
    ASSERT_TRUE(wait_until([&] { return registrar.bindings("alice").size() == 1; }));
    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_TRUE(caller.hears(700));

    if (GetParam() == 0) {
        caller.type({"q"});
    } else {
        // Puts the phone in a long command, so the signal has to interrupt it.
        caller.type({"sleep 600000"});
        caller.signal(GetParam());
        ASSERT_SHOWS(caller, "Ctrl-C detected, quitting..");
    }
    EXPECT_EQ(caller.await_exit(), GetParam() == 0 ? 0 : 1);
    ASSERT_SHOWS(callee, "Call 0 is DISCONNECTED [reason=200");
    EXPECT_TRUE(registrar.bindings("alice").empty());
    // Read after the exit, when the recording must be complete enough to open as a WAV file.
    EXPECT_TRUE(holds_tone(read_wav(caller.recording_path()), 700));
}

INSTANTIATE_TEST_SUITE_P(ByKeyOrSignal, Ending, testing::Values(0, SIGINT, SIGTERM));

TEST(Settings, APhoneStartedFromTheSavedFileMakesTheSameBindings)
{
    // Alice's password has a blank and bob falls back on the common one, so the saved file must
    // keep the accounts apart and the blank intact.
    kamailio registrar{{.password = "plain", .user_passwords = {{"alice", "with blank"}}}};
    const auto bindings_are = [&](std::size_t count) {
        return wait_until(
            [&] { return registrar.bindings("alice").size() == count && registrar.bindings("bob").size() == count; });
    };
    const temp_dir directory;
    // The file exists beforehand, so saving has to tighten its permissions as well as replace its
    // text.
    const std::string file = directory.write("saved", "an older file that everybody can read");
    {
        phone first{{.arguments = {"--id", "\"Alice A\" <" + registrar.uri("alice") + ">", "--registrar",
                                   registrar.uri(), "--realm=*", "--username=alice", "--password=with blank",
                                   "--next-account", "--id", registrar.uri("bob"), "--registrar", registrar.uri(),
                                   "--realm=*", "--username=bob", "--password=plain"}}};
        ASSERT_TRUE(bindings_are(1));
        first.type({"dc", "f", "/dev/full", "f", file});
        ASSERT_SHOWS(first, "Unable to write file: No space left on device");
        ASSERT_SHOWS(first, "Settings successfully written to '" + file + "'");
        EXPECT_EQ(occurrences(first.output(), "successfully written"), 1u);
        // "dc" prints the settings, but not the password.
        EXPECT_EQ(occurrences(first.output(), "with blank"), 0u);
    }
    // The first phone ended with its scope and took its bindings along, so those seen next come
    // from the second.
    ASSERT_TRUE(bindings_are(0));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms{0600});

    // Started without the phone helper, so the saved file is its one source of options.
    const process second{{phone_executable(), "--config-file", file}};
    EXPECT_TRUE(bindings_are(1));
}

} // namespace
