/*
 * Starts real phone processes with the command-line interface and checks what they and their peers
 * print. operated_phone gives a scenario one way to type and to read, whether the commands go to
 * the phone's console or through a telnet session, and the CliCommands suite runs its scenarios
 * through both. The tests after that suite use phone and telnet_client directly, for scripts,
 * restarts, signals and clients that misbehave. A telnet client can connect once the phone has
 * printed its port, so the phone comes first and the port is read from its output.
 */
#include <app/tests/support/phone.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/telnet_client.hpp>

#include <csignal>
#include <random>

namespace {

using namespace xq::test;

// The test parameter: with_cli turns it into arguments, and operated_phone opens a client for
// telnet.
enum class via { console, telnet };

/// The one that the phone has announced.
std::uint16_t telnet_port(const phone &server)
{
    // One copy of the output serves both searches, so the positions they find belong to the same
    // text. Nothing here waits: the announcement must have been printed before the call.
    const std::string shown = server.output();
    // In a text such as "Telnet to host:4023", the inner search finds the phrase, the outer one
    // the first colon after it, and the 1 steps over that colon to the digits.
    return xq_str_to_ulong(shown.substr(shown.find(':', shown.find("Telnet to ")) + 1));
}

// The options come by value, so what is added here stays out of the caller's copy.
phone_options with_cli(phone_options options, via front_end)
{
    options.arguments.push_back("--use-cli");
    // Port 0 lets the system pick a free port, so phones running side by side do not collide. That
    // is why the number has to be read back with telnet_port.
    if (front_end == via::telnet)
        options.arguments = options.arguments + words{"--cli-telnet-port=0", "--no-cli-console"};
    return options;
}

/// A phone and whoever drives it, who is shown the same log either way.
class operated_phone {
public:
    operated_phone(const phone_options &options, via front_end) : program{with_cli(options, front_end)}
    {
        // The phone is already constructed here, so its announced port can be read. On the console
        // no client is made, and the empty client_ sends the other methods to the phone itself.
        if (front_end == via::telnet) {
            client_.emplace(telnet_port(program));
            client_->accept_echo();
            // Raises the level of what the session shows: the tests look for log lines such as
            // "Request msg ACK" in it.
            client_->type("log 5");
        }
    }

    void type(const words &lines)
    {
        for (const std::string &line : lines)
            client_ ? client_->type(line) : program.type({line});
    }

    bool await_output(std::string_view text)
    {
        // Looks where the commands were typed. Over telnet that is the session's text, not what
        // the phone writes to its own output.
        return client_ ? client_->await_output(text) : program.await_output(text);
    }

    std::string output() const { return client_ ? client_->output() : program.output(); }

    // Public because tests need its address and its directory. Declared before client_, so it is
    // constructed first and destroyed last: the session closes while the phone still exists.
    phone program;

private:
    // Empty on the console. Whether it holds a client is the one record of the front end in use.
    std::optional<telnet_client> client_;
};

struct CliCommands : testing::TestWithParam<via> {};

// The names end up in the test's full name, as in On/CliCommands.BuddiesComeAndGo/Telnet.
INSTANTIATE_TEST_SUITE_P(On, CliCommands, testing::Values(via::console, via::telnet),
                         [](const auto &test) { return test.param == via::console ? "Console" : "Telnet"; });

TEST_P(CliCommands, ACallIsPlacedHeldAndHandedOver)
{
    operated_phone alice{{}, GetParam()};
    // The two tones differ so that the end of the test can tell whom bob and carol hear.
    phone bob{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = 700}};
    phone carol{{.port = 5064, .arguments = {"--auto-answer=200"}, .tone = 1100}};
    // 159 characters: 4 for the scheme, 140 for the user and 15 for the rest. Bob's INVITE must
    // show it uncut.
    const std::string long_uri = "sip:" + std::string(140, 'b') + "@127.0.0.1:5062";

    // The refused first command uses up no call number: the real call is still call 0.
    alice.type({"call new -1", "call new " + long_uri});
    ASSERT_SHOWS(alice, "You can't do that with make call!");
    ASSERT_SHOWS(alice, "Call 0 state changed to CONFIRMED");
    ASSERT_SHOWS(bob, "INVITE " + long_uri);
    alice.type({"# 5", "call d_info 12", "i 0 'in the call'", "X 0"});
    ASSERT_SHOWS(alice, "There are no other calls");
    // The digits "12" go out as one INFO per digit, so two messages are expected.
    ASSERT_SHOWS(bob, "incoming INFO:\nSignal=1\nDuration=160");
    ASSERT_SHOWS(bob, "incoming INFO:\nSignal=2\nDuration=160");
    ASSERT_SHOWS(bob, ": in the call (text/plain)");
    // Counts in the whole of bob's output, so the digit may have been shown before or after the
    // INFO messages above.
    ASSERT_TRUE(wait_until([&] { return occurrences(bob.output(), "Incoming DTMF on call 0: 5") > 0; }));

    // The last of these must not release the hold as the second did.
    for (const auto &[command, status] : {std::pair{"call hold", "Local hold"},
                                          {"call reinvite", "Active"},
                                          {"H", "Local hold"},
                                          {"call update", "Local hold"}}) {
        alice.type({command});
        ASSERT_SHOWS(alice, std::string{"status is "} + status);
        // The command is a char pointer, so the std::string makes this compare text and not
        // addresses. Waiting for the ACK lets one re-INVITE finish before the next command; an
        // UPDATE has no ACK in SIP, so waiting for one would fail.
        if (command != std::string{"call update"}) {
            ASSERT_SHOWS(alice, "Request msg ACK");
        }
    }

    alice.type({"call new " + carol.uri()});
    ASSERT_SHOWS(alice, "Call 1 state changed to CONFIRMED");
    // "call prev" makes call 0 the current one again. It cannot be transferred to itself (X 0) nor
    // to a call that does not exist (X 7), and the refusals leave both calls in place for the real
    // transfer.
    alice.type({"call prev", "call list", "X 0", "X 7", "call transfer_replaces 1"});
    ASSERT_SHOWS(alice, "You have 2 active calls");
    ASSERT_SHOWS(alice, "Destination call number must not be the same as the call being transferred");
    ASSERT_SHOWS(alice, "%Error : Invalid Arguments");
    ASSERT_SHOWS(alice, "Call 0: call transferred successfully");
    ASSERT_SHOWS(carol, "Replaces: ");
    // Alice is out of the path now: bob hears carol's tone and carol hears his.
    EXPECT_TRUE(bob.hears(1100));
    EXPECT_TRUE(carol.hears(700));
}

TEST_P(CliCommands, CallsAreAnsweredRedirectedAndEnded)
{
    // Alice does not follow a redirection by herself with this setting; "call redirect 0" below
    // tells her to.
    operated_phone alice{{.arguments = {"--accept-redirect=3"}}, GetParam()};
    operated_phone bob{{.port = 5062}, GetParam()};
    phone carol{{.port = 5064, .arguments = {"--auto-answer=200"}}};

    bob.type({"ca a 200", "g"});
    ASSERT_SHOWS(bob, "No pending incoming call");
    ASSERT_SHOWS(bob, "No current call");
    alice.type({"call new " + bob.program.uri()});
    ASSERT_SHOWS(bob, "Press ca a to answer or g to reject call");
    // Four answers are refused: a code out of range, a 302 without a target and two with unusable
    // targets. The 180 then has to reach alice, which shows that the call outlived them.
    bob.type({"ca a 700", "ca a 302", "call answer 302 'not a url'", "ca a 302 nonsense", "call answer 180"});
    ASSERT_SHOWS(bob, "%Error : Invalid Arguments");
    ASSERT_SHOWS(bob, "Enter URL to be put in Contact");
    ASSERT_SHOWS(bob, "Invalid URL 'not a url'");
    ASSERT_SHOWS(bob, "Invalid URL 'nonsense'");
    ASSERT_SHOWS(alice, "Call 0 state changed to EARLY (180 Ringing)");
    bob.type({"call answer 302 " + carol.uri()});
    ASSERT_SHOWS(alice, "Call 0 is being redirected to");
    // A refused target must not have gone out. Alice would show it in the received message, or a
    // syntax error on reading it.
    for (const char *unsent : {"not a url", "nonsense", "syntax error"})
        EXPECT_EQ(occurrences(alice.output(), unsent), 0u) << unsent;
    alice.type({"call redirect 0"});
    ASSERT_SHOWS(alice, "Call 0 state changed to CONFIRMED");

    // The redirected call 0 leads to carol, so the OPTIONS request arrives there. The transfer
    // then makes carol call bob.
    alice.type({"dq", "S OPTIONS 0", "x " + bob.program.uri()});
    ASSERT_SHOWS(alice, "[CONFIRMED]");
    ASSERT_SHOWS(carol, "Request msg OPTIONS");
    ASSERT_SHOWS(bob, "Press ca a to answer");
    bob.type({"call answer 200"});
    ASSERT_SHOWS(alice, "call transferred successfully");
    ASSERT_SHOWS(bob, "state changed to CONFIRMED");
    bob.type({"call hangup"});
    // Call 0 was carol's call with alice; call 1 is the one that the transfer made her place.
    ASSERT_SHOWS(carol, "Call 1 is DISCONNECTED");

    alice.type({"call multi 2 " + carol.uri()});
    // Two calls were asked for, so the text is awaited twice.
    for (int call = 0; call < 2; ++call)
        ASSERT_SHOWS(alice, "state changed to CONFIRMED");
    alice.type({"hA"});
    for (int call = 0; call < 2; ++call)
        ASSERT_SHOWS(carol, "is DISCONNECTED");
}

TEST_P(CliCommands, BuddiesComeAndGo)
{
    operated_phone alice{{}, GetParam()};
    // Without TCP, bob's default account, whose status his commands change, is the one that alice
    // watches over UDP.
    operated_phone bob{{.port = 5062, .arguments = {"--no-tcp"}}, GetParam()};

    // The unusable address takes no number: the next buddy is 1 and bob is 2.
    alice.type({"+b nonsense", "+b sip:gone@127.0.0.1:9", "im add_b " + bob.program.uri()});
    ASSERT_SHOWS(alice, "Invalid URI 'nonsense'");
    ASSERT_SHOWS(alice, "New buddy '" + bob.program.uri() + "' added at index 2");
    ASSERT_SHOWS(alice, bob.program.uri() + " status is Online");
    bob.type({"im pre_text 5"});
    ASSERT_SHOWS(alice, " status is Away");
    bob.type({"im tog_state"});
    ASSERT_SHOWS(alice, " status is Offline");

    // Buddies are typed by the number shown, which is one above the id in the log: deleting 1
    // reports buddy 0. After that 1 names nobody, 0 means the current call and -1 all buddies. The
    // braces keep "good day" together as one argument.
    alice.type({"im del_b 1", "i 1 lost", "i 0 lost", "i q lost", "i -1 lost", "bl", "im send_im 2 {good day}"});
    ASSERT_SHOWS(alice, "Buddy 0 deleted");
    ASSERT_SHOWS(alice, "Invalid input");
    ASSERT_SHOWS(alice, "No current call");
    ASSERT_SHOWS(alice, "you can't send broadcast im like that!");
    // Bob keeps number 2 although the buddy before him is gone.
    ASSERT_SHOWS(alice, " [ 2] <Offline>  " + bob.program.uri());
    EXPECT_EQ(occurrences(alice.output(), "MESSAGE sip:gone"), 0u);
    ASSERT_SHOWS(bob, ": good day (text/plain)");

    alice.type({"im unsub_pre -1"});
    // A subscription is ended in SIP by a SUBSCRIBE that expires at once.
    ASSERT_SHOWS(bob, "Expires: 0");
}

TEST_P(CliCommands, AccountsComeAndGo)
{
    // The blank in the password makes the registration depend on the quotes being understood.
    kamailio registrar{{.password = "open sesame"}};
    operated_phone alice{{}, GetParam()};

    alice.type({"acc add sip:alice@example.test " + registrar.uri() + " * alice 'open sesame'"});
    ASSERT_SHOWS(alice, "registration success");
    alice.type({"acc mod 2 a b c d e", "acc del ?"});
    // Account 2 still has alice's address, so the five unusable values of "acc mod" changed
    // nothing.
    ASSERT_SHOWS(alice, "[2]  *sip:alice@example.test");
    // Over telnet, the line that asked for hints is still there.
    alice.type({"99", "ru"});
    ASSERT_SHOWS(alice, "unregistration success");
    // Asks the registrar itself, not just the phone's word for it.
    EXPECT_TRUE(registrar.bindings("alice").empty());
    alice.type({"rr"});
    ASSERT_SHOWS(alice, ": registration success");

    // Fills ids 3 to 19, reaching two digits. The registrar is empty, so these accounts have
    // nowhere to register.
    for (int id = 3; id < 20; ++id)
        alice.type({"+a sip:user" + std::to_string(id) + "@example.test '' * user secret"});
    // The second "acc del 1" names an account that has just gone and is refused. The star in the
    // last listing must have moved to 18.
    alice.type({"acc del 1", "acc del 1", "acc next 18", "-a 19", "acc show"});
    ASSERT_SHOWS(alice, "Account 1 deleted");
    ASSERT_SHOWS(alice, "%Error : Invalid Arguments");
    ASSERT_SHOWS(alice, "Account 19 deleted");
    ASSERT_SHOWS(alice, "  [10] sip:user10@example.test");
    ASSERT_SHOWS(alice, " *[18] sip:user18@example.test");
}

TEST_P(CliCommands, SoundAndSettingsAreManaged)
{
    operated_phone alice{{.arguments = {"--duration=77"}}, GetParam()};
    const std::string file = alice.program.path(std::string(150, 'f'));

    // Lines and the reply awaited for each; an empty reply asks for nothing in particular. The
    // priority 999 given to PCMA is listed at the end as 254: it is capped, not wrapped, which
    // would give 999 - 3 * 256 = 231.
    const std::pair<std::string, std::string> dialogue[] = {
        {"audio conf_con 1 2", "Success"},
        {"cl", "ringback  transmitting to: #2 "},
        {"cd 1 2", "Success"},
        {"V -1 0.5", "%Error : Invalid Arguments"},
        {"V 0.5 -1", "%Error : Invalid Arguments"},
        {"V 2 0.5", "Adjust mic level: [ 1.0x] -> [ 2.0x]"},
        {"", "Adjust speaker level: [ 1.0x] -> [ 0.5x]"},
        {"audio speakertog", "Setting output route to loudspeaker"},
        {"sleep 1", ""},
        {"Cp * 3", ""},
        {"Cp PCMA 999", ""},
        {"Cp PCMA 9x", "%Error : Invalid Arguments"},
        {"stat dump_stat", "Dump complete"},
        {"dc", "--duration 77"},
        {"f /dev/full", "Unable to write file"},
        {"stat write_setting " + file, "Settings successfully written to '" + file + "'"},
        {"network", "Error"},
        {"Cp ?", "[PCMA/8000/1]    Audio, prio: 254"},
    };
    // An empty line reads on in the reply to the line before.
    for (const auto &[line, reply] : dialogue) {
        if (!line.empty())
            alice.type({line});
        ASSERT_SHOWS(alice, reply);
    }
    // The other codecs keep the 3 from "Cp * 3".
    ASSERT_SHOWS(alice, "Audio, prio: 3");
    // Writing to /dev/full fails for want of space, so just the second of the two saves may report
    // success.
    EXPECT_EQ(occurrences(alice.output(), "Settings successfully written"), 1u);
    EXPECT_EQ(occurrences(read_file(file), "--duration 77"), 1u);
}

TEST(CliConsole, AScriptIsShownItsMistakesAndEndsThePhone)
{
    phone scripted{with_cli({}, via::console)};
    // Mistakes are answered with a caret under the offending place, counted past the four
    // characters of the prompt: "dance" starts at 4 + 5 = 9, "now" at 4 + 2 = 6. The padded lines
    // bracket the length limit: 511 blanks and "shutdown" make 519 characters and are refused
    // whole, while 501 and "call list" make 510 and run.
    scripted.type({"?", "call li?", "exit", "call", "''", "call dance\r", "sleep", "g now",
                   std::string(511, ' ') + "shutdown", std::string(501, ' ') + "call list", "log 3"});
    ASSERT_SHOWS(scripted, "\r\n     ^\r\n  log       Change log level\r\n  exit      Exit session\r\n  call  ");
    ASSERT_SHOWS(scripted, "\r\n  list  Show current call\r\n>>> ");
    ASSERT_SHOWS(scripted, "\r\n         ^\r\n  new                    Make a new call/INVITE\r\n");
    ASSERT_SHOWS(scripted, "\r\n    ^\r\n%Error : Invalid Arguments\r\n>>> ");
    ASSERT_SHOWS(scripted, "\r\n         ^\r\n%Error : Invalid Arguments\r\n>>> ");
    ASSERT_SHOWS(scripted, "\r\n          ^\r\n  <Int>  Millisecond\r\n>>> ");
    ASSERT_SHOWS(scripted, "\r\n      ^\r\n%Error : Too Many Arguments\r\n>>> ");
    ASSERT_SHOWS(scripted, "\r\n    ^\r\n%Error : Invalid Arguments\r\n>>> ");
    ASSERT_SHOWS(scripted, "You have 0 active call");

    // The end of the input, not a command, ends this phone, and counts as a normal exit.
    scripted.close_input();
    ASSERT_SHOWS(scripted, "Cannot switch back to console from file redirection");
    EXPECT_EQ(scripted.await_exit(), 0);
    EXPECT_EQ(occurrences(scripted.output(), "Quitting app.."), 0u) << "a line of level 3";
}

TEST(CliLifecycle, RestartAndShutdownComeFromEitherFrontEnd)
{
    // Declared before the phone, so the directory outlives the process that logs into it.
    const temp_dir files;
    phone desk{{.arguments = {"--use-cli", "--cli-telnet-port=0", "--log-file", files.path("log")}}};
    const std::uint16_t port = telnet_port(desk);
    // The port was left to the system, yet restarts must come back on the same one, or clients
    // could not find the phone again.
    const std::string started = ":" + std::to_string(port) + ": Success";

    // This client is a temporary: its connection closes at the end of the statement, without
    // waiting for the restart. The quotes carry several options in one argument.
    telnet_client{port}.type("restart --null-audio '--local-port 5070 --no-tcp'");
    ASSERT_SHOWS(desk, "Restarting app..");
    ASSERT_SHOWS(desk, started);
    EXPECT_EQ(occurrences(read_file(files.path("log")), started), 1u);

    // The first listing shows the port given with the telnet restart. A restart without options
    // drops it, so the second shows the default 5060.
    desk.type({"l", "restart", "l"});
    ASSERT_SHOWS(desk, " *[ 0] <sip:127.0.0.1:5070>");
    ASSERT_SHOWS(desk, started);
    ASSERT_SHOWS(desk, "  [ 0] <sip:127.0.0.1:5060>");

    telnet_client client{port};
    client.type("bl");
    ASSERT_SHOWS(client, "Buddy list:\r\n -none-\r\n");
    client.type("shutdown");
    ASSERT_SHOWS(client, "Quitting app..");
    EXPECT_EQ(desk.await_exit(), 0);
}

TEST(CliLifecycle, ASignalEndsThePhoneAmidCommands)
{
    phone desk{{.arguments = {"--use-cli", "--cli-telnet-port=0"}}};
    // The sleep of ten minutes keeps the console busy, so the signal has to break into a running
    // command.
    desk.type({"bl", "sleep 600000"});
    ASSERT_SHOWS(desk, " -none-");
    telnet_client client{telnet_port(desk)};
    client.accept_echo();

    desk.signal(SIGINT);
    // Sends commands until the connection fails, so that some may arrive while the phone is
    // shutting down.
    EXPECT_TRUE(wait_until([&] { return !client.send("cc \t0 1\r\nl\r\n"); }));
    EXPECT_EQ(desk.await_exit(), 1);
}

TEST(CliTelnet, UnrulyClientsDisturbNeitherACallNorTheNextClient)
{
    phone desk{with_cli({.arguments = {"--auto-answer=200"}, .tone = 440}, via::telnet)};
    phone caller{{.port = 5062, .tone = 700}};
    const std::uint16_t port = telnet_port(desk);
    ASSERT_TRUE(caller.call(desk.uri()));

    // Stays connected to the end of the test and is not read from, while the phone has much to
    // send it.
    telnet_client deaf{port};
    // Asks for the smallest receive buffer, so what the phone writes soon has nowhere to go.
    ASSERT_OK(xq_sock_setsockopt(deaf.sock(), XQ_SOL_SOCKET, XQ_SO_RCVBUF, 1));
    for (int line = 0; line < 300; ++line)
        deaf.type("dd");
    deaf.type("log 5");

    // Seeded by default, so the noise is the same in every run.
    std::minstd_rand random;
    for (int round = 0; round < 10; ++round) {
        // Without letters, which could spell a command that ends the call.
        std::string noise;
        while (noise.size() < 4000)
            if (const char byte = static_cast<char>(random()); !xq::is_alpha(byte))
                noise += byte;
        // Odd rounds send the noise, even ones a single word of 4000 letters and a tab. The client
        // is a temporary and hangs up straight after sending.
        telnet_client{port}.send(round % 2 ? noise : std::string(4000, 'x') + "\t\r\n");
    }

    telnet_client next{port};
    next.type("call list");
    ASSERT_SHOWS(next, "You have 1 active call");
    // Drops the sound from before the disturbance, so the tones below prove that audio still flows
    // both ways.
    desk.forget_heard();
    caller.forget_heard();
    EXPECT_TRUE(desk.hears(700));
    EXPECT_TRUE(caller.hears(440));
}

} // namespace
