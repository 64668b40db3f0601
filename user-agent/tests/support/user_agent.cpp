#include <user-agent/tests/support/user_agent.hpp>

using namespace std::chrono_literals;

namespace xq::test {

user_agent::user_agent(const user_agent_options &options)
    : port_{options.transport.port}, has_workers_{options.config.thread_count > 0}
{
    const xqsua_logging_config logging = captured_logging();
    EXPECT_OK(xqsua_create());
    EXPECT_OK(xqsua_init(&options.config, &logging, &options.media));
    EXPECT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP, options.transport, nullptr));
    if (options.tcp) {
        EXPECT_OK(xqsua_transport_create(XQSIP_TRANSPORT_TCP, options.transport, nullptr));
    }
    if (options.null_sound) {
        EXPECT_OK(xqsua_set_null_snd_dev());
    }
    EXPECT_OK(xqsua_start());
}

void user_agent::destroy(unsigned flags)
{
    if (xqsua_get_state() == XQSUA_STATE_NULL)
        return;
    xqsua_destroy2(flags);

    const std::string text = log.text();
    if (const std::size_t leak = text.find("Pool is not released"); leak != std::string::npos)
        ADD_FAILURE() << text.substr(text.rfind('\n', leak) + 1);
}

std::string user_agent::uri(const std::string &user) const
{
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port_);
}

xqsua_acc_id user_agent::add_account(const xqsua_acc_config &config)
{
    xqsua_acc_id id = XQSUA_INVALID_ID;
    EXPECT_OK(xqsua_acc_add(config, false, &id));
    return id;
}

xqsua_acc_id user_agent::add_account(const std::string &user)
{
    return add_account(account_config(uri(user)));
}

bool user_agent::run_until(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const auto poll_and_ask = [&] {
        if (!has_workers_)
            settle();
        return condition();
    };
    return wait_until(poll_and_ask, limit);
}

void user_agent::settle()
{
    while (xqsua_handle_events(0ms) > 0)
        continue;
}

void user_agent::advance(steered_clock &clock, std::chrono::milliseconds duration)
{
    settle();
    clock.advance(duration);
    settle();
}

xqsua_logging_config captured_logging()
{
    return {.console_level = XQ_LOG_MAX_LEVEL, .writer = log_capture::write};
}

xqsua_acc_config account_config(xq_str id, xq_str registrar)
{
    xqsua_acc_config config;
    xqsua_acc_config_default(&config);
    config.id = id;
    config.reg_uri = registrar;
    return config;
}

xqsip_cred_info credential(xq_str user, xq_str password)
{
    return {.realm = "*", .scheme = "Digest", .username = user, .data = password};
}

xqsua_acc_info account_info(xqsua_acc_id id)
{
    xqsua_acc_info info;
    EXPECT_OK(xqsua_acc_get_info(id, &info));
    return info;
}

xqsua_buddy_info buddy_info(xqsua_buddy_id id)
{
    xqsua_buddy_info info;
    EXPECT_OK(xqsua_buddy_get_info(id, &info));
    return info;
}

} // namespace xq::test
