// Accounts and buddies come and go on two threads while four workers handle the traffic between them. What is checked
// is that nothing hangs, leaks or upsets a sanitizer.
#include "reports.hpp"

#include <tests/support/kamailio.hpp>
#include <tests/support/temp_dir.hpp>

#include <random>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// Bounds the ids that are picked as well as the number of accounts and buddies, so calls often hit
// a live id and sometimes one that is free or just being deleted. The count is read before the add
// with nothing held in between, so two threads can overshoot it slightly.
constexpr int ids_in_use = 6;
constexpr int rounds = 1500;

// Each thread owns one, because the generator has no lock of its own. The server and the clock are
// shared by reference and must outlive it.
class churner {
public:
    churner(const kamailio &server, steered_clock &clock, unsigned seed) : server_{server}, clock_{clock}, random_{seed}
    {}

    void step()
    {
        const int id = pick(ids_in_use);
        const std::string user = "user" + std::to_string(pick(ids_in_use));
        // Half of them are reached directly, and so are watched in this very process.
        const std::string uri = pick(2) ? server_.uri(user) : "sip:" + user + "@127.0.0.1:5060";
        const std::string registrar = server_.uri() + (pick(2) ? ";transport=tcp" : "");

        xqsua_acc_config config = account_config(uri, registrar);
        config.credentials = {credential(user, "secret")};
        config.publish_enabled = pick(2);
        config.mwi_enabled = pick(2);
        config.keep_alive_interval = config.reg_retry_interval = 1s;
        config.drop_calls_on_reg_fail = true;

        // The lambdas refer to the locals above and are run before step() returns. Statuses are
        // ignored, since an id may well be unused. A chosen deletion goes ahead one time in three,
        // so accounts and buddies last long enough to carry traffic, and pick(4) used as a flag is
        // true three times in four.
        const std::function<void()> actions[] = {
            [&] { static_cast<void>(xqsua_acc_get_count() < ids_in_use && xqsua_acc_add(config, pick(2), nullptr)); },
            [&] { static_cast<void>(pick(3) == 0 && xqsua_acc_del(id)); },
            [&] { xqsua_acc_modify(id, config); },
            [&] { xqsua_acc_set_registration(id, pick(4)); },
            [&] { xqsua_acc_set_online_status2(id, pick(2), {.note = user}); },
            [&] {
                static_cast<void>(xqsua_get_buddy_count() < ids_in_use && xqsua_buddy_add({uri, true}, nullptr));
            },
            [&] { static_cast<void>(pick(3) == 0 && xqsua_buddy_del(id)); },
            [&] { xqsua_buddy_subscribe_pres(id, pick(4)); },
            [&] { xqsua_im_send(id, uri, {}, "hello", nullptr, nullptr); },
            [&] { clock_.advance(200ms); },
            [&] { std::this_thread::sleep_for(3ms); },
        };
        actions[pick(std::size(actions))]();
    }

private:
    int pick(int choices) { return static_cast<int>(random_() % static_cast<unsigned>(choices)); }

    const kamailio &server_;
    steered_clock &clock_;
    std::minstd_rand random_;
};

TEST(Churn, LeavesTheLibrarySound)
{
    const kamailio server{{.password = "secret", .presence = true}};
    const temp_dir directory;
    steered_clock clock{steered_clock::running};

    // The callbacks join in, each with the locks that it is called under.
    user_agent_options options = reporting(4);
    // The buddy may already have been deleted by a churner, so its info has to be fetched
    // successfully before the code is judged. The deletion then happens inside the buddy's own
    // callback.
    options.config.cb.on_buddy_state = [](xqsua_buddy_id id) {
        xqsua_buddy_info info;
        if (xqsua_buddy_get_info(id, &info) == XQ_SUCCESS && info.sub_term_code >= 400)
            xqsua_buddy_del(id);
    };
    options.config.cb.on_im_received = [](xqsua_call_id, xq_str, xq_str, xq_str, xq_str, xq_str) {
        xqsua_acc_set_online_status2(xqsua_acc_get_default(), true, {});
    };
    user_agent agent{options};

    const auto churn = [&](unsigned seed) {
        churner worker{server, clock, seed};
        for (int round = 0; round < rounds; ++round)
            worker.step();
    };
    {
        // Both threads are joined at the end of this block, before anything is counted. Different
        // seeds give them different sequences of steps, while the log is moved from file to file
        // beside them.
        const std::jthread first{churn, 1};
        const std::jthread second{churn, 2};
        xqsua_logging_config logging = captured_logging();
        for (const std::string &file : {directory.path("a"), directory.path("b"), std::string{}}) {
            std::this_thread::sleep_for(50ms);
            logging.log_filename = file;
            EXPECT_OK(xqsua_reconfigure_logging(logging));
        }
    }

    // Without these three checks the test could pass although no message, registration or
    // subscription had ever got through.
    EXPECT_GT(reports.count("message"), 0u);
    EXPECT_TRUE(agent.log.contains("registration success"));
    EXPECT_TRUE(agent.log.contains("Server subscription to"));

    // Its socket may still be too full to take the first request.
    udp_peer peer;
    // A new request goes out every 100ms until one is answered, which shows that the agent still
    // works after the churn.
    EXPECT_TRUE(wait_until([&] {
        peer.send(loopback(5060), xq_str{sip_request{}.text()});
        return peer.receive(100ms).has_value();
    }));
}

} // namespace
