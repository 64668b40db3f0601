// Calls from SIPp: many at once, and what one asks within itself.
#include "handset.hpp"
#include "scripted_call.hpp"

#include <tests/support/sipp.hpp>

#include <deque>
#include <sstream>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

/// A scenario's step. The attributes and the To tag are in SIPp's terms.
std::string send(const std::string &attributes, const std::string &method, int cseq, const std::string &branch,
                 const std::string &to_tag, const std::string &content = {})
{
    std::ostringstream step;
    step << "<send " << attributes << "><![CDATA[\n"
         << method << " sip:local@[remote_ip]:[remote_port] SIP/2.0\n"
         << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-" << branch << "\n"
         << "From: <sip:sipp@[local_ip]>;tag=[pid]-[call_number]\n"
         << "To: <sip:local@[remote_ip]>" << to_tag << "\n"
         << "Call-ID: [call_id]\n"
         << "CSeq: " << cseq << " " << method << "\n"
         << "Contact: <sip:sipp@[local_ip]:[local_port]>\n"
         << (content.empty() ? "" : "Content-Type: application/sdp\n") << "Content-Length: [len]\n\n"
         << content << "\n]]></send>\n";
    return step.str();
}

std::string receive(int code, const std::string &attributes = {})
{
    const std::string optional = code == 100 ? " optional=\"true\"" : "";
    return "<recv response=\"" + std::to_string(code) + "\" " + attributes + optional + "/>\n";
}

std::string offer(const std::string &lines)
{
    std::string text = sdp(lines);
    std::erase(text, '\r');
    return text;
}

constexpr const char *peer_tag = "[peer_tag_param]";

/// A request and its final response, and for an INVITE the ACK. SIPp is told which transaction each belongs to, or it
/// would take a repeated response for the next one.
std::string exchange(const std::string &method, int cseq, const std::string &content, int code)
{
    const std::string branch = std::to_string(cseq);
    const std::string transaction = "_txn=\"t" + branch + "\"";
    std::string steps = send("start" + transaction, method, cseq, branch, cseq == 1 ? "" : peer_tag, content) +
                        receive(100, "response" + transaction) + receive(code, "response" + transaction);
    if (method == "INVITE")
        steps += send("ack" + transaction, "ACK", cseq, code < 300 ? branch + "a" : branch, peer_tag);
    return steps;
}

std::string invite(int cseq, const std::string &lines, int code)
{
    return exchange("INVITE", cseq, offer(lines), code);
}

sipp_options caller(const std::string &steps, unsigned number, unsigned calls)
{
    // The I/O queue has 64 keys, and that of a closed socket is free again only half a second later.
    const std::string rest = "<pause milliseconds=\"200\"/>\n";
    return {
        .scenario = "<?xml version=\"1.0\"?>\n<scenario name=\"call\">\n" + steps + rest + "</scenario>\n",
        .remote = "127.0.0.1:5060",
        .port = static_cast<std::uint16_t>(5080 + number),
        .media_port = static_cast<std::uint16_t>(6100 + 10 * number),
        .calls = calls,
        // Repetitions of a message may come at any step, and are no reason to give a call up.
        .arguments = {"-l", "1", "-r", "10", "-default_behaviors", "all,-abortunexp", "-recv_timeout", "20000"},
    };
}

TEST(Load, GoodCallsKeepCompletingAmongBadOnes)
{
    constexpr unsigned calls_each = 20;
    const std::string bye = exchange("BYE", 9, {}, 200);
    const std::string scripts[] = {
        invite(1, audio_line, 200) + bye,
        invite(1, video_line, 488),
        exchange("INVITE", 1, "v=0\nnonsense", 400),
        send("", "INVITE", 1, "1", "", offer(audio_line + "m=application 6004 udp ring\r\n")) +
            send("", "CANCEL", 1, "1", "") + receive(100) + receive(200) + receive(487) +
            send("", "ACK", 1, "1", peer_tag),
        invite(1, audio_line + video_line, 200) + invite(2, video_line + audio_line, 200) +
            invite(3, "m=audio 0 RTP/AVP 0\r\n", 488) + invite(4, audio_line, 200) + bye,
    };

    user_agent_options options = call_options(1);
    options.config.max_calls = std::size(scripts);
    options.config.cb.on_incoming_call = [](xqsua_acc_id, xqsua_call_id id, xqsip_rx_data *invite) {
        if (!has(std::string{invite->msg_info.text}, "udp ring"))
            xqsua_call_answer(id, 200, nullptr, {}, nullptr);
    };
    call_agent agent{options};

    std::deque<sipp> callers;
    for (const std::string &script : scripts)
        callers.emplace_back(caller(script, static_cast<unsigned>(callers.size()), calls_each));
    for (sipp &each : callers)
        EXPECT_TRUE(each.succeeded(60s));
    EXPECT_TRUE(agent.becomes_idle());
}

TEST(InCall, AnOptionsIsAnsweredAsOneOutsideTheCallAndTheCallGoesOn)
{
    // SIPp fails the call unless the 200 tells each of these.
    std::string checks;
    for (const std::string name : {"Allow", "Accept", "Supported"})
        checks += "<ereg regexp=\".+\" search_in=\"hdr\" header=\"" + name + ":\" check_it=\"true\" assign_to=\"" +
                  name + "\"/>\n";
    const std::string options = send("start_txn=\"t2\"", "OPTIONS", 2, "2", peer_tag) +
                                "<recv response=\"200\" response_txn=\"t2\"><action>\n" + checks +
                                "</action></recv>\n<Reference variables=\"Allow,Accept,Supported\"/>\n";

    call_agent agent{call_options(1)};
    agent.auto_answer = 200;
    // A BYE that gets 200 finds the call still there.
    sipp caller_with_options{caller(invite(1, audio_line, 200) + options + exchange("BYE", 3, {}, 200), 0, 1)};
    EXPECT_TRUE(caller_with_options.succeeded());
    EXPECT_EQ(agent.count("0 CONFIRMED"), 1u);
    EXPECT_TRUE(agent.becomes_idle());
}

TEST(Load, ThirtyTwoCallsHaveAudioAndTheNextIsBusy)
{
    user_agent_options options = call_options(1);
    options.config.max_calls = 32;
    options.media.quality = 1; // The cheapest resampling, so that a sanitizer keeps up.
    call_agent agent{options};
    agent.auto_answer = 200;
    const sipp callers{{.scenario = "uac",
                        .remote = "127.0.0.1:5060",
                        .calls = 32,
                        .arguments = {"-rtp_echo", "-l", "32", "-r", "100", "-d", "170000"}}};

    std::deque<handset> handsets;
    const auto tone_of = [](xqsua_call_id id) { return 400.0 + 50 * id; };
    for (xqsua_call_id id = 0; id < 32; ++id) {
        ASSERT_TRUE(agent.sees(std::to_string(id) + " CONFIRMED"));
        handsets.emplace_back(tone_of(id)).connect(xqsua_call_get_conf_port(id));
    }
    for (xqsua_call_id id = 0; id < 32; ++id)
        EXPECT_TRUE(wait_until([&] { return handsets[id].has_heard(tone_of(id)); })) << "call " << id;

    ua_peer peer{agent};
    EXPECT_EQ(status_code(scripted_call{peer}.ask("INVITE", sdp())), 486);
    handsets.clear();
    xqsua_call_hangup_all();
    EXPECT_TRUE(agent.becomes_idle());
}

} // namespace
