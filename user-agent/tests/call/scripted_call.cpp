/*
 * Plays the remote party of a SIP call by writing requests and reading what the agent sends back.
 * Each request starts as a copy of `dialog_`, whose CSeq grows with every send and whose tags are
 * filled in from the messages that arrive. The last INVITE is kept apart, since its ACK and CANCEL
 * are built from it. `call_stage` ties an agent to one such party and brings call 0 up in either
 * direction.
 */
#include "scripted_call.hpp"

#include <sstream>

namespace xq::test {
namespace {

// Shared by all calls of the process, so that two calls through one peer do not produce the same
// branch.
unsigned branches = 0;
unsigned versions = 0;

} // namespace

std::string sdp(const std::string &lines, const std::string &address)
{
    // An empty address leaves the "c=" line out altogether.
    const std::string connection = address.empty() ? "" : "c=IN IP4 " + address + "\r\n";
    return "v=0\r\no=peer 1 " + std::to_string(++versions) + " IN IP4 127.0.0.1\r\ns=-\r\n" + connection + "t=0 0\r\n" +
           lines;
}

std::string media_ports(const std::string &message)
{
    std::istringstream text{body(message)};
    std::string summary;
    // Splits at white space, so "m=audio 6000 RTP/AVP 0" gives "audio 6000" and the remaining
    // words are passed over.
    for (std::string word, port; text >> word;)
        if (word.starts_with("m=") && text >> port)
            summary += (summary.empty() ? "" : ", ") + word.substr(2) + " " + port;
    return summary;
}

testing::AssertionResult has(const std::string &text, const std::string &part)
{
    if (text.find(part) != std::string::npos)
        return testing::AssertionSuccess() << "\"" << part << "\" is in:\n" << text;
    return testing::AssertionFailure() << "\"" << part << "\" is not in:\n" << text;
}

scripted_call::scripted_call(ua_peer &peer, const std::string &call_id)
    : peer_{peer}, dialog_{.from = "<" + peer.uri() + ">;tag=peer", .call_id = call_id, .cseq = 0}
{}

std::string scripted_call::content_headers(const std::string &content, const std::string &extra) const
{
    // A Content-Type in `extra` wins, which is how a NOTIFY carries something other than SDP.
    const bool is_sdp = !content.empty() && !has(extra, "Content-Type");
    return (has(extra, "Contact:") ? "" : peer_.contact()) + extra + (is_sdp ? sdp_type : "");
}

void scripted_call::send(const std::string &method, const std::string &content, const std::string &extra)
{
    // Counted in the dialog itself, while method, branch and body go into the copy and leave the
    // dialog clean for the next request.
    ++dialog_.cseq;
    sip_request request = dialog_;
    request.method = method;
    request.branch += "call" + std::to_string(++branches);
    request.extra = content_headers(content, extra);
    request.content = content;
    if (method == "INVITE")
        last_invite_ = request;
    peer_.send(request.text());
}

std::string scripted_call::ask(const std::string &method, const std::string &content, const std::string &extra)
{
    send(method, content, extra);
    std::string result = response();
    while (status_code(result) / 100 == 1)
        result = response();
    // A 2xx to an INVITE without a body holds the agent's offer, so the caller must pass the
    // answer to `acknowledge`. A failure needs no answer and is acknowledged here.
    if (method == "INVITE" && (!content.empty() || status_code(result) >= 300))
        acknowledge(result);
    return result;
}

std::string scripted_call::response()
{
    std::string message = peer_.receive();
    while (status_code(message) == 100 || message.starts_with("ACK"))
        message = peer_.receive();
    // The To now has the agent's tag, which puts later requests in the dialog. A response of 300
    // or above leaves it alone.
    if (status_code(message) > 100 && status_code(message) < 300)
        dialog_.to = header(message, "To");
    return message;
}

void scripted_call::acknowledge(const std::string &response, const std::string &content)
{
    sip_request ack = last_invite_;
    ack.method = "ACK";
    ack.to = header(response, "To");
    ack.extra = content.empty() ? "" : sdp_type;
    ack.content = content;
    // The ACK to a 2xx is a transaction of its own and needs a new branch; that to a failure must
    // keep the INVITE's.
    if (status_code(response) < 300)
        ack.branch += "ack";
    peer_.send(ack.text());
}

void scripted_call::cancel()
{
    sip_request request = last_invite_;
    request.method = "CANCEL";
    request.extra = request.content = "";
    peer_.send(request.text());
}

std::string scripted_call::expect(const std::string &method)
{
    std::string message = peer_.receive();
    while (method != "ACK" && message.starts_with("ACK"))
        message = peer_.receive();
    EXPECT_TRUE(message.starts_with(method + " ")) << message;

    // Only an INVITE without a To tag starts a dialog; a re-INVITE leaves it as it is. From and To
    // change places, because the dialog is kept as this side sends it.
    if (method == "INVITE" && parameter(header(message, "To"), "tag").empty()) {
        dialog_.call_id = header(message, "Call-ID");
        dialog_.from = header(message, "To") + ";tag=peer";
        dialog_.to = header(message, "From");
    }
    return message;
}

void scripted_call::respond(const std::string &request, int code, const std::string &content, const std::string &extra)
{
    peer_.send(response_to(request, code, "peer", content_headers(content, extra), content));
}

std::string scripted_call::accept_invite(const std::string &content, const std::string &extra)
{
    const std::string invite = expect("INVITE");
    respond(invite, 200, content, extra);
    expect("ACK");
    return invite;
}

std::string scripted_call::replaces() const
{
    // The agent compares the to-tag with its own tag, hence the one from `dialog_.to`.
    return "Replaces: " + dialog_.call_id + ";to-tag=" + parameter(dialog_.to, "tag") + ";from-tag=peer\r\n";
}

std::string call_stage::call_out(const std::string &answer, const std::string &extra)
{
    agent.call(peer.uri());
    const std::string invite = remote.accept_invite(answer, extra);
    EXPECT_TRUE(agent.sees("0 CONFIRMED"));
    return invite;
}

std::string call_stage::call_in(const std::string &offer)
{
    agent.auto_answer = 200;
    const std::string answer = remote.ask("INVITE", offer);
    EXPECT_TRUE(agent.sees("0 CONFIRMED"));
    return answer;
}

} // namespace xq::test
