// What the library tells the application, as lines of text.
#pragma once

#include <user-agent/tests/support/ua_peer.hpp>

#include <algorithm>
#include <mutex>
#include <sstream>

namespace xq::test {

using lines = std::vector<std::string>;

inline bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

class report_list {
public:
    template <class... Parts>
    void add(const Parts &...parts)
    {
        std::ostringstream line;
        const char *separator = "";
        ((line << std::exchange(separator, " ") << parts), ...);

        const std::lock_guard guard{mutex_};
        lines_.push_back(line.str());
    }

    /// All since the last time.
    lines take()
    {
        const std::lock_guard guard{mutex_};
        return std::exchange(lines_, {});
    }

    std::size_t count(std::string_view part)
    {
        const std::lock_guard guard{mutex_};
        return static_cast<std::size_t>(
            std::ranges::count_if(lines_, [&](const std::string &line) { return contains(line, part); }));
    }

private:
    std::mutex mutex_;
    lines lines_;
};

/// The callbacks have no user data to find it by.
inline report_list reports;

/// An agent that fills `reports`.
inline user_agent_options reporting(unsigned workers)
{
    reports.take();
    user_agent_options options;
    options.config.thread_count = workers;

    xqsua_callback &cb = options.config.cb;
    cb.on_reg_state2 = [](xqsua_acc_id account, const xqsua_reg_info &info) {
        reports.add(info.renew ? "register" : "unregister", account, info.cbparam->code);
    };
    cb.on_im_received2 = [](xqsua_call_id, xq_str from, xq_str, xq_str contact, xq_str type, xq_str text,
                            xqsip_rx_data *, xqsua_acc_id account) {
        reports.add("message", account, from.view(), '[' + std::string{contact} + ']', type.view(), text.view());
    };
    cb.on_typing = [](xqsua_call_id, xq_str from, xq_str, xq_str, bool is_typing) {
        reports.add(is_typing ? "typing" : "idle", from.view());
    };
    cb.on_im_status = [](xqsua_call_id, xq_str, xq_str text, void *, int code, xq_str) {
        reports.add("sent", text.view(), code);
    };
    cb.on_mwi_info = [](xqsua_acc_id account, const xqsua_mwi_info &info) {
        reports.add(info.evsub ? "summary" : "unsolicited", account,
                    xqsip_msg_body_get_text(info.rdata->msg_info.msg->body).view());
    };
    cb.on_call_state = [](xqsua_call_id call, xqsip_event *) {
        if (xqsua_call_info info; xqsua_call_get_info(call, &info) == XQ_SUCCESS)
            reports.add("call", info.state_text.view(), info.last_status);
    };
    cb.on_nat_detect = [](const xq_nat_detect_result &result) { reports.add("nat", result.nat_type_name); };
    return options;
}

/// An agent without workers on a frozen clock, and its peer.
class scripted_test : public testing::Test {
protected:
    explicit scripted_test(const user_agent_options &options = reporting(0)) : agent{options} {}

    /// Nothing arrives until the last millisecond of that time; returns what arrives then.
    std::string receive_after(std::chrono::milliseconds delay)
    {
        agent.advance(clock, delay - std::chrono::milliseconds{1});
        EXPECT_EQ(peer.receive_now(), "");
        agent.advance(clock, std::chrono::milliseconds{1});
        return peer.receive_now();
    }

    /// Sends the response and lets the agent handle it.
    void answer(const std::string &request, int code, const std::string &extra = {})
    {
        peer.send(response_to(request, code, "peer", extra));
        agent.settle();
    }

    /// It has the peer for its registrar, and sends no keep-alive.
    xqsua_acc_config registering_account() const
    {
        xqsua_acc_config config = account_config("sip:alice@127.0.0.1:5070", "sip:127.0.0.1:5070");
        config.keep_alive_interval = {};
        return config;
    }

    /// Calls the peer, who rings.
    void ring_peer(xqsua_acc_id account)
    {
        ASSERT_OK(xqsua_set_null_snd_dev());
        ASSERT_OK(xqsua_call_make_call(account, peer.uri(), nullptr, nullptr, nullptr, nullptr));
        answer(peer.receive(), 180, peer.contact());
    }

    steered_clock clock;
    steered_random random;
    user_agent agent;
    ua_peer peer{agent};
};

} // namespace xq::test
