#include <tests/support/log_capture.hpp>
#include <tests/support/process.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/telnet_client.hpp>
#include <util/tests/cli/sample_commands.hpp>
#include <xqlib-util/cli/telnet/front_end.hpp>

#include <future>
#include <list>
#include <mutex>

#include <sys/resource.h>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D", erase = "\x7f";

/// What the keys are answered with, byte for byte.
struct exchange {
    std::string keys;
    std::string answer;
};

std::atomic<int> starts_reported;
std::atomic<xq_status> last_start;

struct CliTelnet : testing::Test {
    CliTelnet()
    {
        const xq_cli_cfg cfg{.factory = base.factory()};
        EXPECT_OK(xq_cli_create(&cfg, cli.out()));
        EXPECT_OK(
            xq_cli_add_cmd_from_xml(cli.get(), nullptr, sample_commands, reply_with_summary, nullptr, provide_lamps));
        starts_reported = 0;
    }

    xq_status listen()
    {
        const auto on_started = [](xq_status status) {
            last_start = status;
            ++starts_reported;
        };
        const xq_cli_telnet_cfg cfg{.port = port, .prompt = "> ", .on_started = on_started};
        xq_cli_front_end *front_end = nullptr;
        xq_cli_telnet_info info;
        XQ_TRY(xq_cli_telnet_create(cli.get(), &cfg, &front_end));
        XQ_TRY(xq_cli_telnet_get_info(front_end, &info));
        port = info.port;
        return XQ_SUCCESS;
    }

    /// Once this has its answer, the session is known to get the log.
    telnet_client connect()
    {
        if (port == 0) {
            EXPECT_OK(listen());
        }
        telnet_client client{port};
        client.accept_echo();
        converse(client, {{"\r\n", "\r\n> "}});
        return client;
    }

    static void converse(telnet_client &client, const std::vector<exchange> &exchanges)
    {
        for (const auto &[keys, answer] : exchanges) {
            client.send(keys);
            ASSERT_EQ(client.take(answer.size()), answer) << "for " << testing::PrintToString(keys);
        }
    }

    runtime base;
    xq::owned<xq_cli, xq_cli_destroy> cli;
    std::uint16_t port = 0;
};

TEST_F(CliTelnet, OptionsAreNegotiatedWithoutALoop)
{
    const std::string will = "\xff\xfb", wont = "\xff\xfc", does = "\xff\xfd", dont = "\xff\xfe";
    ASSERT_OK(listen());
    telnet_client client{port};
    EXPECT_EQ(client.output(), does + "\3" + will + "\1" + will + "\5" + will + "\3" + "> ");

    converse(client, {
                         {"a", "\a"},
                         {will + "\3" + does + "\1" + dont + "\5" + does + "\3" + "b", "b"},
                         {does + "\1" + will + "\3" + dont + "\5" + wont + "\x1f" + "\xff\xf1" + "c", "c"},
                         {does + "\x1f" + will + "\x1f", wont + "\x1f" + dont + "\x1f"},
                         {does + "\x18" + does + "\x18" + will + "\6", will + "\x18" + does + "\6"},
                         {dont + "\1" + dont + "\1" + "d", wont + "\1\a"},
                     });
}

TEST_F(CliTelnet, TheLineIsEditedAndCompleted)
{
    telnet_client client = connect();
    converse(client, {
                         {erase + left + right + up + down, "\a\a\a\a\a"},
                         {"lam\tlx" + erase + "\t", "lamp lx\b \babel "},
                         {"pxrh" + left + left + erase + "o" + right + "c", "pxrh\b\b\b\x1b[1P\x1b[1@or\x1b[1@c"},
                         {"\r\0"s, "\r\n(label|porch)\r\n> "},
                         {"dd 1 'a b'\t", "dd 1 'a b'\a"},
                         {"\x01" + erase, "\b \b"},
                         {"\r\n", "\r\n(dim|1|a b)\r\n> "},
                         {"dq ?", "dq \a"},
                         {"x\r\n", "x\r\n     ^\r\n%Error : Too Many Arguments\r\n> "},
                         {"fan?", "fan\r\n  ^\r\n%Error : Invalid Arguments\r\n> fan"},
                     });
}

TEST_F(CliTelnet, ABareLineFeedRunsNoLineAndJoinsNone)
{
    telnet_client client = connect();
    converse(client, {
                         {"dq\n", "dq\r\n> \a"},
                         {"dd 1 2\r\n", "dd 1 2\r\n(dim|1|2)\r\n> "},
                         {"\n\n", "\r\n> \a\r\n> \a"},
                         {"dd 1 3\r\0"s, "dd 1 3\r\n(dim|1|3)\r\n> "},
                         {up, "dd 1 3"},
                     });

    // A client that has not taken our echo is shown only bells for what it types, and the prompt again.
    telnet_client raw{port};
    converse(raw, {{"dq\ndd 1 4\r\n", "\a\a\r\n> \a" + std::string(6, '\a') + "\r\n(dim|1|4)\r\n> "}});
    EXPECT_EQ(occurrences(client.output() + raw.output(), "(dimmer)"), 0u);
}

TEST_F(CliTelnet, HintsAreLaidOutInColumns)
{
    telnet_client client = connect();
    converse(client, {
                         {"lamp ?", "lamp \r\n"
                                    "       ^\r\n"
                                    "  dim | ld | dd  Dim a lamp\r\n"
                                    "  dimmer | dq    Dim them a little\r\n"
                                    "  label          Name a lamp\r\n"
                                    "  scene          Set the first eight\r\n"
                                    "> lamp "},
                         {"dim a\t\r\n", "dim all \r\n"
                                         "               ^\r\n"
                                         "  <percent>  How far\r\n"
                                         "> "},
                         {"dd ?", "dd \r\n"
                                  "     ^\r\n"
                                  "  [all]  Every lamp\r\n"
                                  "  [1]    A lamp\r\n"},
                     });
}

TEST_F(CliTelnet, TheHistoryKeepsSixteenDifferentLines)
{
    telnet_client client = connect();
    for (const int percent : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 3}) {
        client.type(" dd 1 " + std::to_string(percent));
        ASSERT_TRUE(client.await_output(")\r\n> "));
    }

    const auto back = [](std::size_t count) { return std::string(count, '\b'); };
    converse(client, {
                         {down, "dd 1 2"},
                         {down, back(6) + "dd 1 4"},
                         {up + up, back(6) + "dd 1 2" + back(6) + "dd 1 3"},
                         {up + left, back(6) + "dd 1 17\b"},
                         {down, back(6) + std::string(7, ' ') + back(7) + "dd 1 3"},
                         {"\r\n", "\r\n(dim|1|3)\r\n> "},
                     });
}

TEST_F(CliTelnet, AFullLineTakesNothingMore)
{
    const std::string nearly_full = std::string(503, ' ') + "lamp sc";
    telnet_client client = connect();
    converse(client, {
                         {nearly_full + "\t", nearly_full + "\a"},
                         {"en\t\r\n", "e\a\a\a\a"},
                         {erase + "\r\n", "\b \b\r\n"},
                     });
}

TEST_F(CliTelnet, TheLogReachesSessionsByTheirLevel)
{
    telnet_client chatty = connect();
    telnet_client quiet = connect();
    converse(quiet, {{"log 2\r\n", "log 2\r\n> "}});

    xq_cli_write_log(cli.get(), 4, "for nobody\n");
    xq_cli_write_log(cli.get(), 2, "a\nb\r\n\xff\xfb\n");
    xq_cli_write_log(cli.get(), 1, "for both");
    converse(chatty, {{"", "a\r\nb\r\n\xff\xff\xfb\r\nfor both"}});
    converse(quiet, {{"exit\r\ndq\r\n", "for bothexit\r\n"}});
    EXPECT_TRUE(quiet.await_end());
    converse(chatty, {{"x", "x"}});
}

TEST_F(CliTelnet, AClientThatFallsBehindLosesOutputAndIsTold)
{
    constexpr std::size_t piece_size = 64 * 1024;
    const auto piece = [](std::size_t index) { return std::string(piece_size, static_cast<char>('a' + index % 26)); };
    const std::string note = "<..data truncated..>\r\n";

    telnet_client client = connect();
    for (std::size_t i = 0; i < 256; ++i)
        xq_cli_write_log(cli.get(), 1, piece(i));

    const std::size_t start = client.output().size();
    ASSERT_TRUE(client.await_output(note));
    const std::string_view intact = std::string_view{client.output()}.substr(start, client.output().find(note) - start);
    EXPECT_EQ(intact.size() % piece_size, 256u);
    for (std::size_t i = 0; i * piece_size < intact.size(); ++i)
        ASSERT_TRUE(piece(i).starts_with(intact.substr(i * piece_size, piece_size))) << "piece " << i;

    client.type("dq");
    EXPECT_TRUE(client.await_output("(dimmer)"));
}

TEST_F(CliTelnet, SevenClientsFitAndThoseThatVanishMakeRoom)
{
    for (int round = 0; round < 2; ++round) {
        std::list<telnet_client> clients;
        while (clients.size() < 7)
            clients.push_back(connect());
        EXPECT_EQ(tcp_peer{loopback(port)}.receive(), "");

        // What is left unread turns the close into a reset.
        if (round == 0)
            xq_cli_write_log(cli.get(), 1, "unread");
    }
    connect();
}

TEST_F(CliTelnet, AScriptNeedNotWaitForTheReplies)
{
    telnet_client watcher = connect();
    connect().type(std::string(400, ' ') + "dq");
    EXPECT_TRUE(watcher.await_output("(dimmer)"));
}

std::mutex library_lock;
std::atomic<int> waiting_for_library;

void use_library()
{
    ++waiting_for_library;
    const std::lock_guard guard{library_lock};
}

TEST_F(CliTelnet, LoggingNeverWaitsForACommandButQuittingDoes)
{
    const auto handler = [](const xq_cli_cmd_val &) { return use_library(), XQ_SUCCESS; };
    const auto provider = [](xq_cli_dyn_choice_param *) { use_library(); };
    ASSERT_OK(xq_cli_add_cmd_from_xml(cli.get(), nullptr,
                                      "<CMD name='use' id='1'><ARG type='choice' validate='0'/></CMD>", handler,
                                      nullptr, provider));
    telnet_client client = connect();
    const auto log_while_busy_with = [&](xq_str keys) {
        std::unique_lock guard{library_lock};
        waiting_for_library = 0;
        client.send(keys);
        EXPECT_TRUE(wait_until([] { return waiting_for_library > 0; }));
        xq_cli_write_log(cli.get(), 1, "logged");
        EXPECT_TRUE(client.await_output("logged"));
        return guard;
    };

    log_while_busy_with("use \t");
    ASSERT_TRUE(client.await_output("> use "));
    auto guard = log_while_busy_with("it\r\n");
    const auto quit = std::async(std::launch::async, xq_cli_quit_and_wait, cli.get());
    EXPECT_EQ(quit.wait_for(100ms), std::future_status::timeout);
    guard.unlock();
    quit.wait();

    converse(client, {{"dq\r\nla\t", "> dq\r\nla\a"}});
}

TEST_F(CliTelnet, APortInUseIsWaitedFor)
{
    const log_capture log;
    std::optional<tcp_listener> squatter{std::in_place};
    port = xq_sockaddr_get_port(squatter->address());
    auto started = std::async(std::launch::async, [this] { return listen(); });
    ASSERT_TRUE(wait_until([&] { return log.contains("Address is still in use, retrying.."); }));
    squatter.reset();
    ASSERT_OK(started.get());
    connect();

    xq_cli_quit(cli.get(), nullptr, false);
    EXPECT_EQ(listen(), XQ_OS_EADDRINUSE);
    EXPECT_EQ(starts_reported, 1);
    EXPECT_EQ(last_start, XQ_OS_EADDRINUSE);
}

TEST_F(CliTelnet, ABrokenListenerIsReplaced)
{
    std::list<telnet_client> clients;
    while (clients.size() < 7)
        clients.push_back(connect());

    // With no descriptor left, every accept fails.
    xq::owned_sock last;
    ASSERT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_STREAM, 0, last.out()));
    rlimit usual;
    getrlimit(RLIMIT_NOFILE, &usual);
    const rlimit exhausted{static_cast<rlim_t>(last.get()) + 1, usual.rlim_max};
    setrlimit(RLIMIT_NOFILE, &exhausted);
    static_cast<void>(xq_sock_connect(last.get(), loopback(port)));
    const bool restarted = wait_until([] { return starts_reported > 0; });
    setrlimit(RLIMIT_NOFILE, &usual);

    ASSERT_TRUE(restarted);
    EXPECT_OK(last_start);
    EXPECT_TRUE(clients.front().await_end());
    connect();
}

TEST_F(CliTelnet, ARealClientShowsWhatWasTyped)
{
    ASSERT_OK(listen());
    const temp_dir files;
    const auto tmux = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"tmux", "-N", "-S", files.path("socket")});
        return run(command);
    };
    const auto shows = [&](const std::string &text) {
        std::string screen;
        const bool shown = wait_until([&] {
            screen = tmux({"capture-pane", "-p"}).output;
            return occurrences(screen, text) > 0;
        });
        return testing::AssertionResult{shown} << screen;
    };

    const process server{{"tmux", "-D", "-f", "/dev/null", "-S", files.path("socket")}};
    ASSERT_TRUE(wait_until([&] {
        return tmux({"new", "-d", "telnet", "127.0.0.1", std::to_string(port)}).status == 0;
    }));
    ASSERT_TRUE(shows("\n>"));

    tmux({"send-keys", "lam", "Tab", "l", "Tab", "1 ?"});
    ASSERT_TRUE(shows("\n  <text>  Its name\n> lamp label 1\n"));
    tmux({"send-keys", "pxrch", "Enter", "Up", "Left", "Left", "Left", "BSpace", "o", "Right", "Enter"});
    EXPECT_TRUE(shows("\n(label|1|pxrch)\n> lamp label 1 porch\n(label|1|porch)\n"));
}

} // namespace
