// A user agent that is ready for calls, and keeps a journal of what its callbacks are told.
#pragma once

#include <tests/support/runtime.hpp>
#include <user-agent/tests/support/user_agent.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace xq::test {

/// UDP only, with the null sound device and that many workers.
user_agent_options call_options(unsigned workers = 0);

/// Turns on ICE in the options.
user_agent_options with_ice(user_agent_options options);

/// It has one account, "local". Callbacks that the options leave empty write these lines into the journal:
///
///     0 CONFIRMED      0 DISCONNCTD 486     0 incoming         0 media                 0 dtmf 5
///     0 replaced by 1  0 transfer 200 final 0 message TEXT     0 delivered TEXT 200    0 typing
class call_agent : public user_agent {
public:
    using account_editor = std::function<void(xqsua_acc_config &)>;

    explicit call_agent(const user_agent_options &options = call_options(), const account_editor &edit = {});
    /// Shows the log of a test that has failed.
    ~call_agent();

    /// The test fails when it is refused.
    xqsua_call_id call(const std::string &destination, const xqsua_call_setting &setting = {});

    /// Waits until the journal has the line so many times.
    testing::AssertionResult sees(const std::string &line, std::size_t times = 1);
    std::size_t count(const std::string &line);

    /// Waits until every call slot, RTP port and slot of the bridge is free.
    testing::AssertionResult becomes_idle();

    xqsua_acc_id account = XQSUA_INVALID_ID;
    /// What incoming calls are answered with; 0 for nothing.
    std::atomic<int> auto_answer = 0;
    xqsua_call_setting answer_setting;
};

/// The test fails for an id that names none.
xqsua_call_info call_info(xqsua_call_id id);
std::string call_dump(xqsua_call_id id);
std::size_t bridge_port_count();

inline constexpr xqsua_call_setting unhold{.flags = XQSUA_CALL_UNHOLD};

} // namespace xq::test
