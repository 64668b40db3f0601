/*
 * Drives phones through the single-key menu, where a command asks for its values and the next
 * typed lines are the answers, and checks replies, calls and sound. Peers are other phones, a bare
 * UDP socket or a simulated sound card, and distinct tones show who hears whom. Typed input can
 * run ahead of the phone, so the tests wait for a text wherever the order of events matters. A
 * local tmux terminal class serves the one test that must see what a terminal echoes.
 */
#include <app/tests/support/phone.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>
#include <tests/support/sound_card.hpp>
#include <tests/support/temp_dir.hpp>
#include <tests/support/wait.hpp>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

TEST(Menu, TwoPhonesHoldAConversation)
{
    // Each side plays its own tone, so hearing the other's frequency proves audio in that
    // direction.
    phone alice{{.port = 5060, .tone = 440}};
    phone bob{{.port = 5062, .tone = 700}};

    alice.type({"m", bob.uri()});
    ASSERT_SHOWS(bob, "Press a to answer or h to reject call");
    // The code answers the question that "a" asks. The 180 leaves the call ringing, so a second
    // "a" can accept it.
    bob.type({"a", "180"});
    ASSERT_SHOWS(alice, "Call 0 state changed to EARLY (180 Ringing)");
    bob.type({"a", "200"});
    ASSERT_SHOWS(alice, "Call 0 state changed to CONFIRMED");
    ASSERT_SHOWS(bob, "Call 0 state changed to CONFIRMED");
    ASSERT_TRUE(alice.hears(700));
    ASSERT_TRUE(bob.hears(440));

    // The "#" line is the command, "1#" the digits; both digits must arrive.
    alice.type({"#", "1#"});
    ASSERT_SHOWS(bob, "Incoming DTMF on call 0: 1");
    ASSERT_SHOWS(bob, "Incoming DTMF on call 0: #");
    bob.type({"*", "7"});
    ASSERT_SHOWS(alice, "Call 0: incoming INFO:\nSignal=7\r\nDuration=160");
    ASSERT_SHOWS(bob, "Call 0: DTMF sent successfully with INFO");
    // At this question 0 stands for the current call, other numbers for buddies.
    alice.type({"i", "0", "hello there"});
    ASSERT_SHOWS(bob, "is typing..");
    ASSERT_SHOWS(bob, ": hello there (text/plain)");

    alice.type({"H"});
    ASSERT_SHOWS(bob, "status is Remote hold");
    ASSERT_SHOWS(alice, "status is Local hold");
    // The hold must be finished before "v" sends the next re-INVITE: SIP does not allow two at a
    // time in one call.
    ASSERT_SHOWS(bob, "Request msg ACK");
    alice.type({"v"});
    ASSERT_SHOWS(alice, "status is Active");
    ASSERT_SHOWS(bob, "status is Active");

    bob.type({"cl", "h"});
    ASSERT_SHOWS(bob, "Port #00[16KHz/20ms/1]");
    ASSERT_SHOWS(alice, "Call 0 is DISCONNECTED [reason=200");
    // The other side has hung up, so there is nothing left to end.
    alice.type({"h"});
    ASSERT_SHOWS(alice, "No current call");
}

TEST(Menu, OnlyAWholeCommandRuns)
{
    phone callee{{.port = 5062, .arguments = {"--auto-answer=200"}}};
    phone caller{{}};

    // A word is not the command of its first letters: "hold" and "help" would hang up, "clear" list the ports.
    const std::pair<std::string, bool> lines[] = {
        {"hold", false}, {"help", false}, {"clear", false}, {"hangup", false},
        {"dqx", false},  {"h ", true},    {"h", true},      {"ha", true},
    };
    // A new call is placed when the last line ended the one before. The five refused words thus
    // share the first call, which "h " ends; "h" and "ha" get one each.
    bool in_call = false;
    for (const auto &[line, hangs_up] : lines) {
        if (!in_call) {
            ASSERT_TRUE(caller.call(callee.uri()));
        }
        caller.type({line});
        in_call = !hangs_up;
        if (hangs_up) {
            ASSERT_SHOWS(caller, "is DISCONNECTED");
        } else {
            ASSERT_SHOWS(caller, "Invalid input " + line + "\n");
            ASSERT_SHOWS(caller, "You have 1 active call\n");
        }
    }
    // One for each line that may hang up, so none of the refused words did.
    EXPECT_EQ(occurrences(callee.output(), "is DISCONNECTED"), 3u);
}

/// The last text that the phone has shown from `first` up to `last`.
std::string last_shown(const phone &shower, const std::string &first, const std::string &last)
{
    const std::string shown = shower.output();
    // The search goes backwards for the newest start and then forwards for the end. In "A1B A2B",
    // from "A" to "B", the result is "A2": the start is included, the end is not. If either is
    // missing the result is empty.
    const std::size_t start = shown.rfind(first);
    const std::size_t end = shown.find(last, start);
    return start == std::string::npos || end == std::string::npos ? "" : shown.substr(start, end - start);
}

TEST(Menu, AnAnswerThatIsNoNumberOrNamesNothingChangesNothing)
{
    phone alice{{}};
    const auto accounts = [&] { return last_shown(alice, "Account list (", "Buddy list:"); };
    const auto codecs = [&] { return last_shown(alice, "List of audio codecs:", "Enter codec id"); };
    // "Cp" prints the codec list, and the empty answer leaves it unchanged.
    alice.type({"Cp", ""});
    ASSERT_SHOWS(alice, "priority: Done\n");
    const std::string accounts_before = accounts();
    const std::string codecs_before = codecs();
    // Makes sure that a real listing was cut out: two empty texts would compare as equal later.
    ASSERT_NE(accounts_before.find(" *[ 1] <sip:127.0.0.1:5060;transport=TCP>"), std::string::npos);

    // What is typed and the exact reply. 512 is a number but no account, while 99999999999 does
    // not even pass as a number. Buddy 0 is reported as -1, since ids are one below the numbers
    // shown. After a bad first answer the command is dropped, so the "3" that follows "cc" and "x"
    // is read as a command of its own.
    const std::pair<words, std::string> answers[] = {
        {{"-a", "x"}, "Enter account ID to delete (empty to cancel): Invalid input\n"},
        {{"-a", "512"}, "Enter account ID to delete (empty to cancel): Invalid account id 512\n"},
        {{"-a", "99999999999"}, "Enter account ID to delete (empty to cancel): Invalid input\n"},
        {{"<", "-1"}, "Invalid account id -1\n"},
        {{"<", "T"}, "Enter account ID to select (empty to cancel): Invalid input\n"},
        {{">", "0x"}, "Enter account ID to select (empty to cancel): Invalid input\n"},
        {{"-b", "0"}, "Enter buddy ID to delete (empty to cancel): Invalid buddy id -1\n"},
        {{"cc", "x", "3"}, "Connect src port # (empty to cancel): Invalid input\n>>> Invalid input 3\n"},
        {{"cd", "1", " "}, "From dst port # (empty to cancel): Invalid input\n"},
        {{"cc x 3"}, ">>> Invalid input\n"},
        {{"cc 1 254"}, "ERROR!!\n"},
        {{"cd", "-1", "0"}, "ERROR!!\n"},
        {{"cc 1 2 3"}, ">>> Invalid input\n"},
        {{"T", "-"}, "Select status (empty to cancel): Invalid input\n"},
        {{"T", "8"}, "Select status (empty to cancel): Invalid selection\n"},
        {{"M", "0"}, "Number of calls (empty to cancel): Invalid input\n"},
        {{"Cp", "PCMU/8000 x"}, "Codec name (\"*\" for all) and priority: Invalid input\n"},
        {{"V", "loud", "1.5x"},
         "(empty to cancel): Invalid input\nAdjust speaker level: [ 1.0x]  (empty to cancel): "
         "Invalid input\n"},
        {{"sleep 1s"}, ">>> Usage: sleep MSEC\n"},
    };
    for (const auto &[typed, reply] : answers) {
        alice.type(typed);
        // The command is added to the failure text, as the loop alone would not tell which entry
        // failed.
        ASSERT_SHOWS(alice, reply) << typed[0];
    }

    // Has the lists printed afresh, since last_shown takes the newest ones.
    alice.type({"", "Cp", ""});
    ASSERT_SHOWS(alice, "priority: Done\n");
    EXPECT_EQ(accounts(), accounts_before);
    EXPECT_EQ(codecs(), codecs_before);
    for (const char *change : {"deleted", "changed to", "\nSuccess", "transmitting to port"})
        EXPECT_EQ(occurrences(alice.output(), change), 0u) << change;
}

/// A terminal of its own that the test types on and reads, as a user would: a tmux server on a socket of its own.
class terminal : private temp_dir {
public:
    explicit terminal(const std::string &command)
    {
        // Detached, so it needs no terminal of its own. At 160 columns the prompts and answers of
        // the test fit on one line, where a wrapped line could break a search.
        EXPECT_EQ(tmux({"new-session", "-d", "-x", "160", "-y", "50", command}).status, 0);
    }
    // Runs before the temp_dir base is destroyed, so the socket is still there to reach the server
    // by.
    ~terminal() { tmux({"kill-server"}); }
    // A copy would stop the same server a second time.
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;

    // With -l the text is typed letter by letter; without it tmux would take a word such as
    // "Enter" for a key.
    void type(const std::string &text) const { tmux({"send-keys", "-l", text}); }
    /// A key by its tmux name: "Enter", "C-d", "C-c".
    void press(const std::string &key) const { tmux({"send-keys", key}); }

    /// With the scroll-back. Blanks at the ends of lines are not kept.
    std::string screen() const { return tmux({"capture-pane", "-p", "-S", "-"}).output; }
    /// Until the text is shown that many times.
    [[nodiscard]] bool await_screen(const std::string &text, std::size_t count = 1) const
    {
        return wait_until([&] { return occurrences(screen(), text) >= count; });
    }

private:
    run_result tmux(const words &arguments) const
    {
        // The empty configuration keeps the user's own tmux settings out of the test.
        return run(words{"tmux", "-f", "/dev/null", "-S", path("socket")} + arguments);
    }
};

TEST(Menu, APasswordIsNotShownAsItIsTyped)
{
    // The shell outlives the phone: it reports the end and then becomes cat, which keeps the
    // terminal open to show whether echo is back.
    const terminal screen{"bash -c '" + phone_executable() +
                          " --null-audio --app-log-level=1; echo phone has ended; exec cat'"};
    const auto answer = [&](const std::string &line) {
        screen.type(line);
        screen.press("Enter");
    };
    // Each answer waits for its question: the terminal echoes what is typed at once, so an answer typed ahead of a
    // slow phone would be shown before its question.
    std::size_t accounts_begun = 0;
    const auto add_account_until_password = [&] {
        // Earlier questions stay in the scroll-back, so the second account has to wait for the
        // second showing of each, and the third for the third.
        const std::size_t round = ++accounts_begun;
        answer("+a");
        for (const auto &[question, line] : {std::pair{"Your SIP URL: (empty to cancel):", "sip:me@127.0.0.1"},
                                             {"URL of the registrar: (empty to cancel):", "sip:127.0.0.1:5099"},
                                             {"Auth Realm: (empty to cancel):", "*"},
                                             {"Auth Username: (empty to cancel):", "me"}}) {
            ASSERT_TRUE(screen.await_screen(question, round)) << screen.screen();
            answer(line);
        }
        ASSERT_TRUE(screen.await_screen("Auth Password: (empty to cancel):", round)) << screen.screen();
    };
    // Nothing is typed before the first prompt, for the reason given above.
    ASSERT_TRUE(screen.await_screen("You have 0 active call\n>>>")) << screen.screen();

    // Typed to its end; then the end of the input; then a signal that ends the phone.
    add_account_until_password();
    answer("TopSecret42");
    // The password has been read, so typing must be visible again.
    screen.type("shown after a password");
    ASSERT_TRUE(screen.await_screen(">>> shown after a password"));
    screen.press("Enter");

    add_account_until_password();
    // Ends the input at the password question instead of answering it. Echo has to return on this
    // way out too.
    screen.press("C-d");
    screen.type("shown after the end");
    ASSERT_TRUE(screen.await_screen("shown after the end"));
    screen.press("Enter");

    add_account_until_password();
    // No Enter follows: the signal comes while the password is half typed and the echo is off.
    screen.type("SignalledSecret");
    screen.press("C-c");
    ASSERT_TRUE(screen.await_screen("phone has ended"));
    screen.type("shown after the phone");
    ASSERT_TRUE(screen.await_screen("shown after the phone"));

    const std::string shown = screen.screen();
    // Both passwords contain this word, so one search covers them.
    EXPECT_EQ(occurrences(shown, "Secret"), 0u) << shown;
    // The ordinary answers are echoed, once for each of the three accounts begun.
    EXPECT_EQ(occurrences(shown, "Auth Username: (empty to cancel): me\n"), 3u) << shown;
}

TEST(Menu, ACallIsTransferredAndRedirected)
{
    phone alice{{.port = 5060, .arguments = {"--accept-redirect=3"}}};
    phone bob{{.port = 5062, .tone = 700}};
    phone carol{{.port = 5064, .arguments = {"--auto-answer=200"}, .tone = 1100}};

    alice.type({"m", bob.uri()});
    // Bob's answers need a call to go to, so the ringing is awaited first.
    ASSERT_SHOWS(bob, "Press a to answer");
    // The caller could not read these, and would keep repeating its INVITE: they are not sent, and the call rings on.
    for (const std::string &unreadable : words{"not a url", "*", "<" + carol.uri(), carol.uri() + " more"}) {
        bob.type({"a", "302", unreadable});
        ASSERT_SHOWS(bob, "Invalid URL '" + unreadable + "'");
        ASSERT_SHOWS(bob, "nothing was sent\n");
    }
    // Goes through, so the call has survived the four refused answers.
    bob.type({"a", "180"});
    ASSERT_SHOWS(alice, "Call 0 state changed to EARLY (180 Ringing)");
    bob.type({"a", "302", carol.uri()});
    ASSERT_SHOWS(alice, "Call 0 is being redirected to");
    for (const char *unsent : {"not a url", "syntax error"})
        EXPECT_EQ(occurrences(alice.output(), unsent), 0u) << unsent;
    // Follows the redirection that --accept-redirect=3 left for the user to decide; carol then
    // answers by herself.
    alice.type({"Ra"});
    ASSERT_SHOWS(alice, "Call 0 state changed to CONFIRMED");

    alice.type({"x", bob.uri()});
    ASSERT_SHOWS(bob, "Press a to answer");
    bob.type({"a", "200"});
    ASSERT_SHOWS(alice, "Call 0: call transferred successfully, disconnecting call");
    // After the transfer bob and carol talk directly, without alice.
    EXPECT_TRUE(bob.hears(1100));
    EXPECT_TRUE(carol.hears(700));
}

TEST(Menu, AnAnswerNeverGoesToAnotherCall)
{
    phone callee{{}};
    phone caller{{.port = 5062}};
    caller.type({"M", "2", callee.uri()});
    // Both calls must have arrived before "a" is typed, so that there is another one the answer
    // could go to by mistake.
    ASSERT_SHOWS(callee, "Press a to answer");
    ASSERT_SHOWS(callee, "Press a to answer");

    callee.type({"a"});
    ASSERT_SHOWS(callee, "Answer with code (100-699) (empty to cancel): ");
    // Ends one of the two calls while the question about it is still open.
    caller.type({"h"});
    ASSERT_SHOWS(callee, "Call 0 is DISCONNECTED");
    ASSERT_SHOWS(callee, "[DISCONNCTD]");
    // The answer was meant for the call that has gone. It must be reported as such and not accept
    // the one still ringing.
    callee.type({"200"});
    ASSERT_SHOWS(callee, "Call has been disconnected");
}

TEST(Menu, AnswersAndLevelsOutOfRangeAreRefused)
{
    phone callee{{}};
    phone caller{{.port = 5062}};
    caller.type({"m", callee.uri()});
    ASSERT_SHOWS(callee, "Press a to answer");

    // 700 and 99 lie just outside the range on either side; the others are far too large and no
    // number at all.
    for (const char *code : {"99999", "700", "99", "x"}) {
        callee.type({"a", code});
        ASSERT_SHOWS(callee, "Answer with code (100-699) (empty to cancel): Invalid input\n");
    }
    // The second "V" is left empty and shows the levels again: still 1.0, so the negative values
    // were not taken.
    callee.type({"V", "-1", "-0.5", "V", "", ""});
    ASSERT_SHOWS(callee, "Adjust mic level: [ 1.0x]  (empty to cancel): Invalid input\n");
    ASSERT_SHOWS(callee, "Adjust speaker level: [ 1.0x]  (empty to cancel): Invalid input\n");
    ASSERT_SHOWS(callee, "Adjust mic level: [ 1.0x]");
    ASSERT_SHOWS(callee, "Adjust speaker level: [ 1.0x]");

    // The refused codes neither answered nor ended the call, so it can still be accepted.
    callee.type({"a", "200"});
    ASSERT_SHOWS(caller, "Call 0 state changed to CONFIRMED");
    EXPECT_EQ(occurrences(caller.output(), "DISCONNECTED"), 0u);
}

TEST(Menu, BuddiesAreChosenByTheNumbersShown)
{
    // With TCP the default account, whose status the keys set, would not be the one that is watched over UDP.
    phone bob{{.port = 5062, .arguments = {"--no-tcp"}}};
    // The buddies are numbered in the order of the options: 1 is the unreachable one, 2 is bob.
    phone alice{{.arguments = {"--add-buddy=sip:gone@127.0.0.1:9", "--add-buddy", bob.uri()}}};

    // Buddy 1 is deleted and then addressed, which is refused. The answer 0 means the current
    // call, of which there is none, and an empty one cancels. Not one of these may send a message.
    alice.type({"-b", "1", "i", "1", "i", "0", "i", "", "s", "-1"});
    ASSERT_SHOWS(alice, "Send IM to: Invalid input");
    ASSERT_SHOWS(alice, "No current call");
    ASSERT_SHOWS(alice, bob.uri() + " status is Online, subscription state is ACTIVE");
    EXPECT_EQ(occurrences(alice.output(), "Request msg MESSAGE"), 0u);

    bob.type({"T", "3"});
    ASSERT_SHOWS(alice, " status is On the phone");
    // Bob is still number 2 after the deletion of buddy 1.
    alice.type({"i", "2", "second"});
    ASSERT_SHOWS(bob, ": second (text/plain)");
}

TEST(Automatic, TheFilesEndAndTheDurationHangUp)
{
    phone timed{{.port = 5062, .arguments = {"--auto-answer=200", "--duration=1"}}};
    phone announcer{{.port = 5064, .arguments = {"--auto-answer=200", "--auto-play-hangup"}, .tone = 700}};
    // The address among the arguments is called at the start, without a command.
    phone caller{{.arguments = {timed.uri()}, .tone = 440}};
    ASSERT_SHOWS(caller, "Warning: 399 xqsua \"Call duration exceeded\"");
    ASSERT_SHOWS(caller, "is DISCONNECTED");

    // Two rounds, since the file's end has to hang up a second call as well as the first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(caller.call(announcer.uri()));
        ASSERT_SHOWS(caller, "is DISCONNECTED [reason=200");
        EXPECT_TRUE(caller.hears(700));
    }
}

TEST(DefaultHandler, AnswersWhatNobodyElseTakes)
{
    const phone server{{}};
    udp_peer client;
    const auto ask = [&](const sip_request &request) {
        client.send(loopback(5060), request.text());
        std::string answer;
        // Starts with an empty answer, so at least one message is read. Others, such as a repeated
        // answer to an earlier request, are skipped until the method in CSeq fits.
        while (header(answer, "CSeq") != "1 " + request.method)
            answer = client.receive().value();
        return answer;
    };

    const std::string bound =
        ask({.method = "REGISTER", .extra = "Contact: <sip:a@b>, <sip:c@d>;expires=0, <sip:e@f>;expires=5\r\n"});
    EXPECT_EQ(status_code(bound), 200);
    // The contact without a lifetime gets 3600 seconds, the one with 0 is removed and so not
    // listed, and the 5 is kept.
    EXPECT_EQ(headers(bound, "Contact"), (words{"<sip:a@b>;expires=3600", "<sip:e@f>;expires=5"}));

    const std::string refused = ask({.method = "PUBLISH"});
    EXPECT_EQ(status_code(refused), 405);
    // SIP requires a 405 to name the methods that are allowed.
    EXPECT_NE(header(refused, "Allow").find("INVITE"), std::string::npos);
    EXPECT_EQ(header(refused, "User-Agent"), "XQSUA v2.4/Linux");
    EXPECT_EQ(status_code(ask({.method = "NOTIFY"})), 400);
}

TEST(Sound, ACallRingsAndRunsThroughTheSoundCard)
{
    // Made before the phone, which looks for its device when it starts or calls, and destroyed
    // after it.
    pulse_sound_card card;
    phone desk{{.arguments = {"--no-vad", "--ec-tail=0"}, .null_audio = false}};
    phone far_end{{.port = 5062, .arguments = {desk.uri()}, .tone = 1100}};

    ASSERT_SHOWS(desk, "Press a to answer");
    // The ring is heard on the card before anyone answers.
    EXPECT_TRUE(card.await_tone(800, 100ms));
    desk.type({"a", "200"});
    // Long enough to go on sounding while both directions are checked.
    card.speak(make_tone(440, 16000, 30s));
    EXPECT_TRUE(card.await_tone(1100));
    EXPECT_TRUE(far_end.hears(440));

    desk.type({"h"});
    ASSERT_SHOWS(desk, "Turning sound device OFF");
}

TEST(Sound, WithoutACardTheUserIsTold)
{
    // Has to be in place before the phone starts.
    const no_sound_card none;
    phone mute{{.null_audio = false}};
    mute.type({"m", "sip:127.0.0.1:5062"});
    ASSERT_SHOWS(mute, "Unable to find default audio device");
    // The user gets the phone's own message, without the sound library's output mixed in.
    EXPECT_EQ(occurrences(mute.output(), "ALSA"), 0u);
}

} // namespace
