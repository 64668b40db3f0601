// SIP as plain text, for a test that plays the other side without our own parser. Header names are the full ones.
#pragma once

#include <string>
#include <vector>

namespace xq::test {

std::string start_line(const std::string &message);
/// 0 for a request.
int status_code(const std::string &message);
/// The value of each line with that name.
std::vector<std::string> headers(const std::string &message, const std::string &name);
/// That of the first; empty when there is none.
std::string header(const std::string &message, const std::string &name);
std::string body(const std::string &message);
/// The value of a header's ";name=value"; empty when there is none.
std::string parameter(const std::string &value, const std::string &name);

/// Takes the whole messages from the front of a stream, and drops the keep-alives between them.
std::vector<std::string> take_messages(std::string &stream);

/// Completes a start line and headers with a Content-Length and the body.
std::string with_content(const std::string &head, const std::string &content);

/// `extra` holds further header lines, each ending in CRLF; `content` needs its Content-Type among them.
std::string response_to(const std::string &request, int code, const std::string &to_tag = "peer",
                        const std::string &extra = {}, const std::string &content = {});

/// Its Via asks for rport, so the response comes back to whichever socket sent it.
struct sip_request {
    std::string method = "OPTIONS";
    std::string uri = "sip:local@127.0.0.1";
    std::string branch = "z9hG4bKpeer";
    std::string from = "<sip:peer@127.0.0.1>;tag=peer";
    std::string to = "<sip:local@127.0.0.1>";
    std::string call_id = "call";
    long long cseq = 1;
    std::string via = "SIP/2.0/UDP 127.0.0.1;rport";
    /// As for response_to.
    std::string extra;
    std::string content;

    std::string text() const;
};

} // namespace xq::test
