/*
 * Runs a user agent for call tests and writes down what its callbacks report, one line per event,
 * beginning with the call's id. with_journal supplies the callbacks that a test has not set and
 * empties the journal before the user agent is built; tests then wait for lines with `sees`.
 * Journal and agent pointer are shared by the whole process, as the callbacks are plain functions,
 * so only one agent can be in use at a time.
 */
#include "call_agent.hpp"

#include <tests/support/temp_dir.hpp>

#include <algorithm>
#include <sstream>

namespace xq::test {
namespace {

// Guards the journal, since callbacks may run on worker threads while the test reads.
std::mutex journal_lock;
std::vector<std::string> journal;
std::atomic<call_agent *> the_agent = nullptr;

// Joins the words with single blanks: note(1, "transfer", 200, "final") becomes "1 transfer 200
// final", which is the exact text a test must look for.
template <class... Words>
void note(xqsua_call_id call, const Words &...words)
{
    std::ostringstream line;
    line << call;
    ((line << ' ' << words), ...);
    const std::lock_guard guard{journal_lock};
    journal.push_back(line.str());
}

void on_state(xqsua_call_id call, xqsip_event *)
{
    const xqsua_call_info info = call_info(call);
    // Only the end of a call carries a code as a third word; other states give lines such as "1
    // CONFIRMED".
    if (info.state == XQSIP_INV_STATE_DISCONNECTED)
        note(call, info.state_text.view(), info.last_status);
    else
        note(call, info.state_text.view());
}

void on_incoming(xqsua_acc_id, xqsua_call_id call, xqsip_rx_data *)
{
    // Written before the answer, so that it precedes the states the answer brings about.
    note(call, "incoming");
    // With 0 the call is left for the test to answer.
    if (const int code = the_agent.load()->auto_answer)
        xqsua_call_answer(call, code, &the_agent.load()->answer_setting, {}, nullptr);
}

// A callback that the test has set stays, and its events then do not reach the journal unless it
// writes them itself.
template <class Callback, class Default>
void fill(Callback *&slot, Default callback)
{
    if (!slot)
        slot = callback;
}

user_agent_options with_journal(user_agent_options options)
{
    xqsua_callback &cb = options.config.cb;
    fill(cb.on_call_state, on_state);
    fill(cb.on_incoming_call, on_incoming);
    fill(cb.on_call_media_state, [](int call) { note(call, "media"); });
    fill(cb.on_dtmf_digit, [](int call, int digit) { note(call, "dtmf", static_cast<char>(digit)); });
    fill(cb.on_call_replaced, [](int old_call, int new_call) { note(old_call, "replaced by", new_call); });
    fill(cb.on_call_transfer_status, [](int call, int code, xq_str, bool final, bool *) {
        note(call, "transfer", code, final ? "final" : "so far");
    });
    fill(cb.on_im_received,
         [](int call, xq_str, xq_str, xq_str, xq_str, xq_str text) { note(call, "message", text.view()); });
    fill(cb.on_im_status,
         [](int call, xq_str, xq_str text, void *, int code, xq_str) { note(call, "delivered", text.view(), code); });
    fill(cb.on_typing, [](int call, xq_str, xq_str, xq_str, bool) { note(call, "typing"); });

    const std::lock_guard guard{journal_lock};
    // Runs while the base class's argument is being made, so the lines of an earlier agent are
    // gone before the new one can write any.
    journal.clear();
    return options;
}

/// In the test's network namespace, from 4000 up to where SIP's ports begin.
bool has_bound_rtp_port()
{
    std::istringstream table{read_file("/proc/net/udp")};
    std::string row;
    // The port is the hexadecimal number after the local address: 0FA0 is 4000 and counts, 13C4 is
    // 5060 and does not. The heading does not match the pattern and is passed over.
    while (std::getline(table, row))
        if (unsigned port = 0; std::sscanf(row.c_str(), "%*d: %*x:%x", &port) == 1 && port >= 4000 && port < 5060)
            return true;
    return false;
}

} // namespace

user_agent_options call_options(unsigned workers)
{
    user_agent_options options{.tcp = false, .null_sound = true};
    options.config.thread_count = workers;
    options.media.no_vad = true;
    return options;
}

user_agent_options with_ice(user_agent_options options)
{
    options.media.ice.enabled = true;
    return options;
}

call_agent::call_agent(const user_agent_options &options, const account_editor &edit)
    : user_agent{with_journal(options)}
{
    const std::string id = uri("local");
    xqsua_acc_config config = account_config(id);
    config.rtp_config.bound_addr = "127.0.0.1";
    // After the defaults, so that a test can override any of them.
    if (edit)
        edit(config);
    // Set before the account is added, since on_incoming reads it without a check for null.
    the_agent = this;
    account = add_account(config);
}

call_agent::~call_agent()
{
    // Before the log is printed, so that a failed test also shows the shutdown.
    destroy();
    if (testing::Test::HasFailure())
        std::fputs(log.text().c_str(), stderr);
}

xqsua_call_id call_agent::call(const std::string &destination, const xqsua_call_setting &setting)
{
    xqsua_call_id id = XQSUA_INVALID_ID;
    EXPECT_OK(xqsua_call_make_call(account, destination, &setting, nullptr, nullptr, &id));
    return id;
}

std::size_t call_agent::count(const std::string &line)
{
    const std::lock_guard guard{journal_lock};
    return static_cast<std::size_t>(std::ranges::count(journal, line));
}

testing::AssertionResult call_agent::sees(const std::string &line, std::size_t times)
{
    // More lines than asked for also count as success; a test that needs an exact number must use
    // `count`.
    if (run_until([&] { return count(line) >= times; }))
        return testing::AssertionSuccess();
    const std::lock_guard guard{journal_lock};
    return testing::AssertionFailure() << "the journal is " << testing::PrintToString(journal);
}

// Looks for what a call may leave behind, in turn: the call itself, its slot in the bridge, and
// its RTP port. The first that remains names the failure.
testing::AssertionResult call_agent::becomes_idle()
{
    const auto has_call = [] {
        xqsua_call_info info;
        for (xqsua_call_id id = 0; xqsua::in_range(id, xqsua_call_get_max_count()); ++id)
            if (xqsua_call_get_info(id, &info) == XQ_SUCCESS)
                return true;
        return xqsua_call_get_count() != 0;
    };
    if (!run_until([&] { return !has_call(); }))
        return testing::AssertionFailure() << "a call is left";
    // The one slot that stays is the sound device's.
    if (bridge_port_count() != 1)
        return testing::AssertionFailure() << "a slot of the bridge is left";
    // Outside a network namespace of its own the test would see the ports of other processes too,
    // so there the check passes at once.
    if (!run_until([] { return !isolated() || !has_bound_rtp_port(); }))
        return testing::AssertionFailure() << "an RTP port is left";
    return testing::AssertionSuccess();
}

xqsua_call_info call_info(xqsua_call_id id)
{
    xqsua_call_info info;
    EXPECT_OK(xqsua_call_get_info(id, &info));
    return info;
}

std::string call_dump(xqsua_call_id id)
{
    char text[4000];
    EXPECT_OK(xqsua_call_dump(id, true, text, "  "));
    return text;
}

std::size_t bridge_port_count()
{
    xqsua_conf_port_id slots[XQSUA_MAX_CONF_PORTS];
    std::size_t count = 0;
    EXPECT_OK(xqsua_enum_conf_ports(slots, &count));
    return count;
}

} // namespace xq::test
