// Two instances of the library, in two processes, talk to each other.
#include "handset.hpp"
#include "scripted_call.hpp"

#include <user-agent/tests/support/second_user_agent.hpp>

#include <deque>
#include <thread>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

// One tone for each audio line, so the index here is the media index of the line. The near tones
// are hummed by the process of the test and listened for by the far end, the far tones the other
// way round. All four differ, so neither its own hum nor that of the other line can pass for what
// an end waits for.
constexpr double near_tones[] = {500, 700};
constexpr double far_tones[] = {1100, 1500};

struct variant {
    const char *name;
    xqmedia_srtp_use srtp = XQMEDIA_SRTP_DISABLED;
    bool ice = false;
    unsigned lines = 1;
    /// What the call's dump must come to show.
    const char *evidence = "sendrecv, peer=127.0.0.1:4500";
};

/// Of this process: one for each audio line.
std::deque<handset> handsets;

// Serves as on_call_media_state in both processes, and so runs again after each hold and release.
// A line without a slot in the bridge is passed over; one with an index beyond the handsets makes
// at() throw.
void connect_handsets(xqsua_call_id id)
{
    for (const xqsua_call_media_info &line : call_info(id).media)
        if (line.conf_slot != XQSUA_INVALID_ID)
            handsets.at(line.index).connect(line.conf_slot);
}

// The tones and the handsets must both number at least as many as the lines.
bool hears(std::span<const double> tones, unsigned lines)
{
    for (unsigned line = 0; line < lines; ++line)
        if (!handsets[line].has_heard(tones[line]))
            return false;
    return true;
}

void forget_all()
{
    for (handset &each : handsets)
        each.forget();
}

user_agent_options options_for(const variant &kind, std::uint16_t port)
{
    user_agent_options options = call_options(1);
    options.transport.port = port;
    options.config.use_srtp = kind.srtp;
    // SRTP is otherwise refused over plain UDP, where the signalling that carries its keys is not
    // secure.
    options.config.srtp_secure_signaling = XQSUA_SECURE_NONE;
    options.media.ice.enabled = kind.ice;
    options.config.cb.on_call_media_state = connect_handsets;
    return options;
}

/// It answers every call, and does what the messages within the call tell it to.
void be_far_end(const variant &kind, const second_user_agent::serve_function &serve)
{
    call_agent agent{options_for(kind, 5062), [](xqsua_acc_config &account) { account.rtp_config.port = 4500; }};
    for (const double tone : far_tones)
        handsets.emplace_back(tone);
    agent.answer_setting.audio_count = kind.lines;
    // This comes last: a call answered earlier could reach connect_handsets before there are
    // handsets, or lack the second audio line.
    agent.auto_answer = 200;

    // The journal keeps old lines, so done counts the orders of this kind already carried out, and
    // a new one shows as a higher count. When act does not succeed in time, done stays as it is
    // and the next pass tries the same order again.
    const auto obey = [&](const std::string &order, std::size_t &done, const std::function<bool()> &act) {
        if (agent.count("0 message " + order) > done && wait_until(act))
            ++done;
    };
    const xqsua_call_setting release{XQSUA_CALL_UNHOLD, kind.lines};
    const std::jthread servant{[&] {
        for (std::size_t listened = 0, held = 0, released = 0;; std::this_thread::sleep_for(2ms)) {
            // Sound from before this pass must not count, or a hum heard before a hold would
            // satisfy the "listen" that comes after it.
            forget_all();
            obey("listen", listened, [&] {
                // The reply goes out once the tones are heard, and the wait ends with the first
                // one sent, so each "listen" brings one "heard".
                return hears(near_tones, kind.lines) && xqsua_call_send_im(0, {}, "heard", nullptr, nullptr) == 0;
            });
            obey("hold", held, [] { return xqsua_call_hold(0, nullptr) == XQ_SUCCESS; });
            obey("release", released, [&] { return xqsua_call_reinvite2(0, &release, nullptr) == XQ_SUCCESS; });
        }
    }};
    serve();
}

class Conversation : public testing::TestWithParam<variant> {
protected:
    Conversation()
    {
        // The body runs when the agent already exists, which the handsets need for their pools and
        // bridge slots. For the same reason the destructor's body clears them before the agent
        // goes.
        for (const double tone : near_tones)
            handsets.emplace_back(tone);
    }

    ~Conversation() override { handsets.clear(); }

    void tell_far_end(const char *order) { EXPECT_OK(xqsua_call_send_im(0, {}, order, nullptr, nullptr)); }

    // Each success adds one "heard" to the journal, so the fourth round of a test waits for the
    // fourth such line. Forgetting first makes this end prove itself with new sound too.
    testing::AssertionResult both_hear_each_other()
    {
        forget_all();
        tell_far_end("listen");
        if (!wait_until([&] { return hears(far_tones, kind.lines); }))
            return testing::AssertionFailure() << "this end hears nothing";
        return agent.sees("0 message heard", ++rounds);
    }

    bool reaches(xqsua_call_media_status status)
    {
        return wait_until([&] { return call_info(0).audio.status == status; });
    }

    const variant &kind = GetParam();
    // Members are built in this order: the far end is started before this process has an agent,
    // and after kind, which it reads.
    second_user_agent far_end{[&](const auto &serve) { be_far_end(kind, serve); }};
    call_agent agent{options_for(kind, 5060)};
    std::size_t rounds = 0;
};

TEST_P(Conversation, GoesOnThroughHoldFromEitherSideAndUpdate)
{
    const xqsua_call_setting setting{XQSUA_CALL_UNHOLD, kind.lines};
    agent.call("sip:far@127.0.0.1:5062", setting);
    ASSERT_TRUE(agent.sees("0 CONFIRMED"));
    ASSERT_TRUE(both_hear_each_other());
    EXPECT_TRUE(wait_until([&] { return bool{has(call_dump(0), kind.evidence)}; })) << call_dump(0);

    // A hold, re-INVITE or UPDATE fails while an earlier exchange of the call is still open, so
    // each is tried until it is taken.
    ASSERT_TRUE(wait_until([] { return xqsua_call_hold(0, nullptr) == XQ_SUCCESS; }));
    ASSERT_TRUE(reaches(XQSUA_CALL_MEDIA_LOCAL_HOLD));
    ASSERT_TRUE(wait_until([&] { return xqsua_call_reinvite2(0, &setting, nullptr) == XQ_SUCCESS; }));
    ASSERT_TRUE(reaches(XQSUA_CALL_MEDIA_ACTIVE));
    ASSERT_TRUE(both_hear_each_other());

    tell_far_end("hold");
    ASSERT_TRUE(reaches(XQSUA_CALL_MEDIA_REMOTE_HOLD));
    tell_far_end("release");
    ASSERT_TRUE(reaches(XQSUA_CALL_MEDIA_ACTIVE));
    ASSERT_TRUE(both_hear_each_other());

    // What the log says about the stream from here on comes from the UPDATE, which repeats the
    // present media and so must leave the stream running.
    agent.log.clear();
    ASSERT_TRUE(wait_until([&] { return xqsua_call_update2(0, &setting, nullptr) == XQ_SUCCESS; }));
    EXPECT_TRUE(wait_until([&] { return agent.log.contains("Call 0: stream #0 (audio) unchanged."); }));
    EXPECT_TRUE(both_hear_each_other());

    EXPECT_OK(xqsua_call_hangup(0, 0, {}, nullptr));
    EXPECT_TRUE(agent.sees("0 DISCONNCTD 200"));
}

constexpr const char *srtp_evidence = "SRTP status: Active Crypto-suite: AES_CM_128_HMAC_SHA1_80";
constexpr const char *ice_evidence = "state: Negotiation Success, comp_cnt: 2\n          [0]: L:127.0.0.1:";

// The values follow the order of the fields: name, srtp, ice, lines, evidence. In "Everything"
// SRTP is merely optional at both ends, yet the dump must show it active.
INSTANTIATE_TEST_SUITE_P(Calls, Conversation,
                         testing::Values(variant{.name = "Plain"},
                                         variant{"Srtp", XQMEDIA_SRTP_MANDATORY, false, 1, srtp_evidence},
                                         variant{"Ice", XQMEDIA_SRTP_DISABLED, true, 1, ice_evidence},
                                         variant{"ExtraAudio", XQMEDIA_SRTP_DISABLED, false, 2, "#1 audio speex"},
                                         variant{"Everything", XQMEDIA_SRTP_OPTIONAL, true, 2, srtp_evidence}),
                         [](const auto &test) { return test.param.name; });

} // namespace
