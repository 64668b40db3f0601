/*
 * Takes the library through start and shutdown, both when all goes well and when a step fails, and
 * compares its state, threads, descriptors and memory pools with what they were before.
 * live_once() is the shared path, driven by a table whose rows each change otherwise default
 * settings. The remaining tests cover limits, routing, what is sent or answered while closing, the
 * log file and its masking, timers, and the bound on waiting for a dialog. There is one library
 * instance per process, so each test has to destroy it before the next one can create it.
 */
#include "reports.hpp"

#include <tests/support/coturn.hpp>
#include <tests/support/temp_dir.hpp>
#include <xq/runtime.hpp>
#include <xq/thread.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsua/core/lock.hpp>

#include <filesystem>
#include <future>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// Reading /proc/self/fd opens a descriptor that is itself listed. It is part of every count alike,
// so comparing two counts stays exact.
std::ptrdiff_t entries_of(const char *directory)
{
    return std::distance(std::filesystem::directory_iterator{directory}, {});
}

struct start_up {
    xqsua_config config;
    xqsua_logging_config logging = captured_logging();
    xqsua_media_config media;
};

// A plain function pointer is enough for lambdas that capture nothing, and it lets the table be
// constexpr. Rows that are meant to fail leave the last member out.
struct start_up_case {
    const char *name;
    void (*spoil)(start_up &settings);
    bool succeeds = false;
};

// The first row must stay a sound one, because the baseline is measured after running it. The last
// row is sound too, and shows that the failures before it have left nothing that gets in the way
// of a good start.
constexpr start_up_case start_up_cases[] = {
    {"sound", [](start_up &s) { s.config.thread_count = 3; }, true},
    {"log file", [](start_up &s) { s.logging.log_filename = "/no/such/directory/log"; }},
    {"name server", [](start_up &s) { s.config.nameservers = {"no such host"}; }},
    {"outbound proxy", [](start_up &s) { s.config.outbound_proxies = {"<sip:"}; }},
    {"STUN server", [](start_up &s) { s.config.stun_servers = {"a:b:c"}, s.config.stun_ignore_failure = false; }},
    {"media endpoint", [](start_up &s) { s.media.thread_count = 1000; }},
    {"bridge", [](start_up &s) { s.media.clock_rate = 0, s.config.stun_servers = {"127.0.0.1:9"}; }},
    {"sound again", [](start_up &s) { s.config.nameservers = {"127.0.0.1"}; }, true},
};

// Goes through one whole life, from create to destroy. A failed init still leaves a created
// library behind, so the destroy at the end is needed on both paths.
void live_once(const start_up_case &attempt)
{
    start_up settings;
    attempt.spoil(settings);

    ASSERT_OK(xqsua_create());
    // A failed init has to fall back to the created state and not to null. That is also why the
    // start further down is refused as an invalid operation.
    EXPECT_EQ(xqsua_init(&settings.config, &settings.logging, &settings.media) == XQ_SUCCESS, attempt.succeeds);
    EXPECT_EQ(xqsua_get_state(), attempt.succeeds ? XQSUA_STATE_INIT : XQSUA_STATE_CREATED);
    if (attempt.succeeds) {
        EXPECT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {.port = 5060}, nullptr));
        EXPECT_OK(xqsua_transport_create(XQSIP_TRANSPORT_TCP, {.port = 5060}, nullptr));
        EXPECT_OK(xqsua_acc_add(account_config("sip:alice@127.0.0.1", "sip:127.0.0.1:9"), true, nullptr));
        EXPECT_OK(xqsua_buddy_add({.uri = "sip:bob@127.0.0.1:9", .subscribe = true}, nullptr));
        EXPECT_OK(xqsua_start());
        EXPECT_EQ(xqsua_get_state(), XQSUA_STATE_RUNNING);
    } else {
        EXPECT_EQ(xqsua_start(), XQ_EINVALIDOP);
    }

    EXPECT_OK(xqsua_destroy2(XQSUA_DESTROY_NO_RX_MSG));
    EXPECT_EQ(xqsua_get_state(), XQSUA_STATE_NULL);
    EXPECT_EQ(xqsua_acc_get_count() + xqsua_get_buddy_count(), 0u);
}

TEST(Lifecycle, LeavesNothingBehindWhereverItFails)
{
    const log_capture log;
    EXPECT_OK(xqsua_destroy());
    // A sanitizer starts a thread of its own with the first one of ours.
    live_once(start_up_cases[0]);
    const std::ptrdiff_t threads = entries_of("/proc/self/task");
    const std::ptrdiff_t files = entries_of("/proc/self/fd");

    for (const start_up_case &attempt : start_up_cases) {
        SCOPED_TRACE(attempt.name);
        live_once(attempt);
        // The kernel may list a thread for a moment after it has been joined, so this count is
        // polled. Descriptors are gone once closed and are compared at once.
        EXPECT_TRUE(wait_until([&] { return entries_of("/proc/self/task") <= threads; }));
        EXPECT_EQ(entries_of("/proc/self/fd"), files);
        // The capture spans all the cases, so one leak would show up in every later one as well.
        // Stopping here keeps the blame on the case that caused it.
        ASSERT_FALSE(log.contains("Pool is not released"));
    }

    ASSERT_OK(xqsua_create());
    // The refused second create must not disturb the first, which is still there to be destroyed.
    EXPECT_EQ(xqsua_create(), XQ_EINVALIDOP);
    EXPECT_OK(xqsua_destroy2(XQSUA_DESTROY_NO_NETWORK));
}

TEST(Lifecycle, SurvivesAFailedCreateAndAFailedStart)
{
    const log_capture log;
    // The NAT library and the SIP endpoint each fail when their error space is taken.
    for (const xq_status space : {XQNATH_ERRNO_START, XQSIP_ERRNO_START}) {
        // The error space can only be occupied while the base runtime is up, so the test holds a
        // reference of its own and gives it back at the end of each round.
        ASSERT_OK(xq_init());
        // A single code inside the range is enough to make the library's own registration overlap
        // and fail with XQ_EEXISTS.
        ASSERT_OK(xq_strerror_register(space + 1, 1, xqsip_strerror));
        EXPECT_EQ(xqsua_create(), XQ_EEXISTS) << space;
        EXPECT_EQ(xqsua_get_state(), XQSUA_STATE_NULL);
        EXPECT_OK(xqsua_destroy());
        xq_shutdown();
    }

    xqsip_module namesake{.name = "mod-unsolicited-mwi"};
    ASSERT_OK(xqsua_create());
    ASSERT_OK(xqsua_init(nullptr, nullptr, nullptr));
    // Registered after init and before start, so that start is the one to meet the duplicate name.
    // The endpoint is given the address of a local, which therefore has to live until the destroy
    // below.
    ASSERT_OK(xqsip_endpt_register_module(xqsua_get_endpt(), &namesake));
    EXPECT_EQ(xqsua_start(), XQ_EEXISTS);
    EXPECT_EQ(xqsua_get_state(), XQSUA_STATE_STARTING);
    EXPECT_OK(xqsua_destroy2(XQSUA_DESTROY_NO_RX_MSG));

    EXPECT_FALSE(log.contains("Pool is not released"));
    // Holds only if every create and init above, the failed ones included, has been balanced by a
    // shutdown.
    EXPECT_EQ(xq_thread_current(), nullptr) << "the base runtime is still running";
}

TEST(Lifecycle, CutsItsLimits)
{
    // Values above the limits are lowered and not refused: seven workers are asked for and four
    // are created.
    user_agent agent{{.config = {.max_calls = 100, .thread_count = 7}}};
    EXPECT_EQ(xqsua_call_get_max_count(), XQSUA_MAX_CALLS);
    EXPECT_TRUE(agent.log.contains("4 SIP worker threads created"));
}

TEST(Lifecycle, ForcesLooseRoutingOnlyWhenAsked)
{
    for (const bool force_lr : {true, false}) {
        user_agent agent{{.config = {.force_lr = force_lr, .outbound_proxies = {"sip:127.0.0.1:5070"}}}};
        ua_peer proxy{agent};
        ASSERT_OK(xqsua_im_send(agent.add_account("alice"), "sip:bob@example.test", {}, "hi", nullptr, nullptr));
        // With lr the proxy stays in Route and the request line keeps bob. Without it strict
        // routing applies: the proxy moves into the request line and the real target goes to the
        // end of the route, so bob is what Route shows.
        EXPECT_EQ(header(proxy.receive(), "Route"), force_lr ? "<sip:127.0.0.1:5070;lr>" : "<sip:bob@example.test>");
    }
}

TEST(Lifecycle, AnswersOptionsUntilItCloses)
{
    user_agent agent{{.config = {.user_agent = "tester"}}};
    ua_peer peer{agent};

    const std::string response = peer.ask({});
    EXPECT_EQ(status_code(response), 200);
    EXPECT_EQ(header(response, "User-Agent"), "tester");
    for (const auto &[name, value] : {std::pair{"Allow", "MESSAGE"},
                                      {"Allow", "OPTIONS"},
                                      {"Accept", "text/plain"},
                                      {"Supported", "replaces"},
                                      {"Allow-Events", "message-summary"}})
        EXPECT_TRUE(contains(header(response, name), value)) << response;

    const auto began = std::chrono::steady_clock::now();
    // Has to run on a thread of its own, because destroy() blocks the main one while this request
    // arrives. It waits until the state has left running, so the request meets an agent that is
    // already closing and is turned away with 480.
    auto late_answer = std::async(std::launch::async, [] {
        udp_peer late;
        EXPECT_TRUE(wait_until([] { return xqsua_get_state() != XQSUA_STATE_RUNNING; }));
        late.send(loopback(5060), xq_str{sip_request{}.text()});
        return late.receive().value_or("");
    });
    agent.destroy(0);
    EXPECT_EQ(status_code(late_answer.get()), 480);
    // Closing is expected to linger for about a second, with 10ms allowed for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 990ms);
}

using Shutdown = scripted_test;

TEST_F(Shutdown, SendsNothingWhenToldSo)
{
    xqsua_acc_config config = registering_account();
    config.publish_enabled = config.mwi_enabled = true;
    xqsua_acc_set_online_status(agent.add_account(config), true);
    ASSERT_OK(xqsua_buddy_add({.uri = peer.uri(), .subscribe = true}, nullptr));
    // Registration, publication, message summary and buddy each send one request. All get the same
    // answer, so their order does not matter and each has something that it would normally undo on
    // shutdown.
    for (int request = 0; request < 4; ++request)
        answer(peer.receive(), 200, peer.contact() + "Expires: 300\r\n");
    ring_peer(0);
    // Drops what was reported during the set-up, leaving only what the shutdown reports.
    reports.take();

    agent.destroy(XQSUA_DESTROY_NO_NETWORK);
    EXPECT_EQ(peer.receive_now(), "");
    // The peer hears nothing, yet the application is still told that its call has ended.
    EXPECT_EQ(reports.take(), lines{"call DISCONNCTD 503"});
}

TEST(Logging, KeepsItsFileWhenReconfigured)
{
    const temp_dir directory;
    const std::string path = directory.write("log", "from the last run\n");
    user_agent agent;
    xqsua_logging_config logging = captured_logging();
    logging.log_filename = path;

    ASSERT_OK(xqsua_reconfigure_logging(logging));
    XQ_LOG(3, "test", "first line");
    // The lines are logged at level 3, so from here on they reach the file but no longer the
    // capture. The path is unchanged, and the file must not be emptied a second time.
    logging.console_level = 2;
    ASSERT_OK(xqsua_reconfigure_logging(logging));
    XQ_LOG(3, "test", "second line");
    logging.log_filename = "/no/such/directory/log";
    // The old file has to stay open when the new one cannot be created, since the error itself is
    // looked for in it below.
    EXPECT_NE(xqsua_reconfigure_logging(logging), XQ_SUCCESS);

    const std::string text = read_file(path);
    EXPECT_FALSE(contains(text, "last run"));
    for (const char *line : {"first line", "second line", "Error creating log file"})
        EXPECT_TRUE(contains(text, line)) << line;
    EXPECT_TRUE(agent.log.contains("first line"));
    EXPECT_FALSE(agent.log.contains("second line"));
}

TEST(Logging, ShowsNoSecret)
{
    const coturn relay;
    user_agent_options options = reporting(1);
    options.null_sound = true;
    options.config.use_srtp = XQMEDIA_SRTP_MANDATORY;
    options.config.srtp_secure_signaling = XQSUA_SECURE_NONE;
    options.media.ice.enabled = true;
    options.media.turn = {.enabled = true, .server = "127.0.0.1:3478"};
    options.media.turn.credential.static_cred = {.realm = "*", .username = coturn::user, .data = coturn::password};
    user_agent agent{options};
    ua_peer peer{agent};

    xqsua_acc_config config = account_config("sip:alice@127.0.0.1", "sip:127.0.0.1:5070");
    // Contains the word that is searched for at the end, as do both keys in the SDP below, so one
    // search covers them all.
    config.credentials = {credential("alice", "account-secret")};
    config.unreg_timeout = 100ms;
    config.rtp_config.bound_addr = "127.0.0.1";
    const xqsua_acc_id id = agent.add_account(config);
    // The challenge makes the agent use the password, giving it a chance to turn up in the log.
    peer.send(response_to(peer.receive(), 401, "peer", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    peer.send(response_to(peer.receive(), 200));

    ASSERT_OK(xqsua_call_make_call(id, peer.uri(), nullptr, nullptr, nullptr, nullptr));
    const std::string invite = peer.receive();
    ASSERT_TRUE(contains(invite, "typ relay") && contains(invite, "inline:")) << invite;
    // Skips the seven characters of "inline:" and takes the key that was really offered.
    const std::string our_key = invite.substr(invite.find("inline:") + 7, 40);

    // Packets that cannot be used are logged on other ways.
    const std::string sdp = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:key+secret/1|2^20;INLINE:key-secret\r\n";
    const std::string type = "Content-Type: application/sdp\r\n";
    peer.send(sip_request{.extra = "Expires: never\r\n" + type, .content = sdp}.text());
    peer.send(sip_request{.call_id = "", .extra = type, .content = sdp}.text());
    peer.ask({.extra = type, .content = sdp});
    xqsua_dump(true);
    // Closing first brings whatever is logged during the shutdown under the checks as well.
    agent.destroy(0);

    // Each masked key keeps its length: "key+secret/1" becomes twelve stars and "key-secret" ten.
    // Masking stops at the bar and ignores the case of the keyword. The line is expected once for
    // each of the three requests.
    EXPECT_EQ(agent.log.count("inline:************|2^20;INLINE:**********\r\n"), 3u);
    EXPECT_TRUE(agent.log.contains("inline:" + std::string(40, '*')));
    // Only the log is masked; the peer needs the real key.
    EXPECT_FALSE(contains(invite, "****"));
    for (const char *secret : {"secret", coturn::password, our_key.c_str()})
        EXPECT_FALSE(agent.log.contains(secret)) << secret;
}

TEST(Timers, EachRunsOnceWithItsOwnData)
{
    // Declared before the agent and so destroyed after it, which keeps the counters valid for any
    // timer that a worker is still running. They are atomic because four workers share the timers.
    std::array<std::atomic<int>, 3000> runs{};
    user_agent agent{{.config = {.thread_count = 4}}};
    for (std::atomic<int> &run : runs)
        ASSERT_OK(xqsua_schedule_timer([](void *count) { ++*static_cast<std::atomic<int> *>(count); }, &run, 0ms));

    EXPECT_TRUE(wait_until([&] { return std::ranges::all_of(runs, [](int count) { return count == 1; }); }));
}

TEST(Locks, GiveUpOnADialogThatStaysBusy)
{
    steered_clock clock{steered_clock::running};
    user_agent agent;
    // Keeps the dialog locked on this thread for the whole test. Being declared after the agent,
    // it is released before the agent goes.
    xqsip::locked_dialog busy;
    ASSERT_OK(xqsip_dlg_create_uac(xqsip_ua_instance(), "sip:a@127.0.0.1", {}, "sip:b@127.0.0.1", {}, &busy));

    for (const auto bound : {xqsua::lock_attempts::for_call, xqsua::lock_attempts::for_subscription}) {
        const auto find = [&](xqsip_dialog *&dialog) {
            // Moves the steered clock on with every lookup, so time passes as the attempts are
            // used up.
            clock.advance(100ms);
            dialog = busy.get();
            return XQ_SUCCESS;
        };
        const auto attempt = [&] {
            return xqsua::with_dialog({"test()", bound}, find, [](xqsip::locked_dialog &) { return XQ_SUCCESS; });
        };
        // Runs on another thread because this one already holds the dialog.
        EXPECT_EQ(std::async(std::launch::async, attempt).get(), XQ_ETIMEDOUT);
    }
    EXPECT_EQ(agent.log.count("acquire dialog mutex (possibly system has deadlocked) in test()"), 2u);
}

} // namespace
