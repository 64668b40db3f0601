// The user-agent library, running. There is one in a process, so the other party of a test is a second account, a
// ua_peer, a second_user_agent or another program.
#pragma once

#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <tests/support/wait.hpp>
#include <xqsua/xqsua.hpp>

#include <string>

namespace xq::test {

struct user_agent_options {
    /// With a thread count of 0, things happen only inside run_until, settle and advance.
    xqsua_config config;
    xqsua_media_config media;
    /// Of both transports, which publish 127.0.0.1.
    xqsua_transport_config transport{.port = 5060, .bound_addr = "127.0.0.1"};
    bool tcp = true;
    /// A clock drives the bridge, in place of a sound card.
    bool null_sound = false;
};

/// Started, with transports and no account. It logs at level 5, messages included, into `log`.
class user_agent {
public:
    explicit user_agent(const user_agent_options &options = {});
    ~user_agent() { destroy(); }
    user_agent(const user_agent &) = delete;
    user_agent &operator=(const user_agent &) = delete;

    /// The test fails if a pool has not been released by the end.
    void destroy(unsigned flags = XQSUA_DESTROY_NO_RX_MSG);

    /// "sip:USER@127.0.0.1:5060".
    std::string uri(const std::string &user) const;

    /// Returns its id; the test fails when it is refused.
    xqsua_acc_id add_account(const xqsua_acc_config &config);
    /// One that has uri(user) for its id, and no registrar.
    xqsua_acc_id add_account(const std::string &user);

    /// Waits for the condition, polling meanwhile where there is no worker.
    [[nodiscard]] bool run_until(const std::function<bool()> &condition, std::chrono::milliseconds limit = patience);

    // Without workers only.

    /// Handles whatever is due or has arrived, and what follows from that, without waiting.
    void settle();
    /// Lets time pass in one step, and settles.
    void advance(steered_clock &clock, std::chrono::milliseconds duration);

    log_capture log;

private:
    std::uint16_t port_;
    bool has_workers_;
};

/// Sends the library's log to the test's log_capture.
xqsua_logging_config captured_logging();

/// The defaults with that id and registrar, whose texts must last until the account has been added.
xqsua_acc_config account_config(xq_str id, xq_str registrar = {});
/// For any realm.
xqsip_cred_info credential(xq_str user, xq_str password);

// The test fails for an id that names none.
xqsua_acc_info account_info(xqsua_acc_id id);
xqsua_buddy_info buddy_info(xqsua_buddy_id id);

} // namespace xq::test
