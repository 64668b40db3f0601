// Things that the phone depends on fail in the middle of a call.

#include <app/tests/support/phone.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>
#include <tests/support/sipp.hpp>

#include <filesystem>

#include <sched.h>
#include <sys/mount.h>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

bool hear_each_other(phone &alice, phone &bob)
{
    alice.forget_heard();
    bob.forget_heard();
    return alice.hears(700) && bob.hears(440);
}

class KilledServer : public testing::TestWithParam<std::string> {
protected:
    const std::string transport = ";transport=" + GetParam();
    phone bob{{.port = 5062, .arguments = {"--auto-answer=200"}, .tone = 700}};
};

TEST_P(KilledServer, TheCallOutlivesTheRegistrar)
{
    kamailio registrar{{.password = "secret"}};
    phone alice{{.arguments = {"--id", registrar.uri("alice"), "--registrar", registrar.uri() + transport, "--realm=*",
                               "--username=alice", "--password=secret"},
                 .tone = 440}};
    ASSERT_TRUE(wait_until([&] { return !registrar.bindings("alice").empty(); }));
    ASSERT_TRUE(alice.call(bob.uri()));

    registrar.stop();
    alice.type({"rr"});
    EXPECT_TRUE(hear_each_other(alice, bob));

    // Over UDP that REGISTER is still being repeated; over TCP it has failed, and the next try is minutes away.
    registrar.start();
    alice.type({"rr"});
    EXPECT_TRUE(wait_until([&] { return !registrar.bindings("alice").empty(); }));
    EXPECT_TRUE(hear_each_other(alice, bob));
}

TEST_P(KilledServer, TheCallOutlivesThePeerOfAnother)
{
    phone alice{{.tone = 440}};
    ASSERT_TRUE(alice.call(bob.uri()));
    {
        const sipp doomed{{.tcp = GetParam() == "tcp", .arguments = {"-rtp_echo"}}};
        ASSERT_TRUE(alice.call(doomed.uri()));
        ASSERT_TRUE(alice.hears(440));
    }
    EXPECT_TRUE(hear_each_other(alice, bob));

    alice.type({"h"});
    EXPECT_TRUE(hear_each_other(alice, bob));
    ASSERT_TRUE(alice.await_output("Call 1 is DISCONNECTED", 32s + patience));
    EXPECT_TRUE(alice.call(bob.uri()));
}

INSTANTIATE_TEST_SUITE_P(, KilledServer, testing::Values("udp", "tcp"), [](const auto &info) { return info.param; });

/// A file system that only this process and its children see.
class small_disk : public temp_dir {
public:
    small_disk()
    {
        EXPECT_EQ(unshare(CLONE_NEWNS), 0);
        EXPECT_EQ(mount("small", path().c_str(), "tmpfs", 0, "size=4m"), 0);
    }
    ~small_disk() { umount(path().c_str()); }

    void fill() { run({"cp", "/dev/zero", path("ballast")}); }
    void make_room() { std::filesystem::remove(path("ballast")); }
    bool is_full() const { return std::filesystem::space(path()).available == 0; }
};

TEST(FullDisk, CallsGoOnAndTheFilesResumeWhenThereIsRoom)
{
    if (!isolated())
        GTEST_SKIP() << "mounting a file system takes a user namespace";
    small_disk disk;
    phone bob{{.port = 5062, .tone = 700}};
    {
        phone echo{{.arguments = {"--log-file", disk.path("log"), "--rec-file", disk.path("calls.wav"), "--auto-rec",
                                  "--auto-answer=200", "--auto-loop", "--no-vad"}}};
        ASSERT_TRUE(bob.call(echo.uri()));
        ASSERT_TRUE(bob.hears(700));

        disk.fill();
        ASSERT_TRUE(disk.is_full());
        bob.forget_heard();
        EXPECT_TRUE(bob.hears(700, 1s));
        bob.type({"h"});
        ASSERT_SHOWS(bob, "Call 0 is DISCONNECTED [reason=200");
        ASSERT_TRUE(bob.call(echo.uri()));
        bob.forget_heard();
        EXPECT_TRUE(bob.hears(700));

        disk.make_room();
        const auto recorded = [&] { return read_unfinished_wav(disk.path("calls.wav")).time_with_tone(700); };
        const auto before = recorded();
        EXPECT_TRUE(wait_until([&] { return recorded() >= before + 300ms; }));
        bob.type({"i", "0", "there is room again"});
        EXPECT_TRUE(wait_until([&] { return read_file(disk.path("log")).find("room again") != std::string::npos; }));

        disk.fill();
    }
    EXPECT_TRUE(holds_tone(read_wav(disk.path("calls.wav")), 700));
}

TEST(FullDisk, TheConsoleIsToldOnceThatTheLogIsLostAndThePhoneAnswersOn)
{
    if (!isolated())
        GTEST_SKIP() << "mounting a file system takes a user namespace";
    small_disk disk;
    phone server{{.arguments = {"--log-file", disk.path("log")}}};
    udp_peer client;
    // 0 when no answer comes.
    const auto answer_to = [&](long long cseq) {
        client.send(loopback(5060), sip_request{.uri = server.uri(), .cseq = cseq}.text());
        for (std::optional<std::string> answer; (answer = client.receive());)
            if (header(*answer, "CSeq") == std::to_string(cseq) + " OPTIONS")
                return status_code(*answer);
        return 0;
    };
    ASSERT_EQ(answer_to(1), 200);

    disk.fill();
    ASSERT_TRUE(disk.is_full());
    // The file's last page may still take a few lines.
    const std::string told = "Log file " + disk.path("log") + " can no longer be written: No space left on device";
    long long cseq = 2;
    while (occurrences(server.output(), told) == 0 && cseq < 100)
        ASSERT_EQ(answer_to(cseq++), 200) << cseq;
    ASSERT_SHOWS(server, told);
    for (const long long last = cseq + 3; cseq < last; ++cseq)
        EXPECT_EQ(answer_to(cseq), 200) << cseq;
    ASSERT_SHOWS(server, "CSeq: " + std::to_string(cseq - 1) + " OPTIONS");
    EXPECT_EQ(occurrences(server.output(), told), 1u);
}

} // namespace
