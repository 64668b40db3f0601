/*
 * Takes SIP messages apart and puts them together with plain string searches. headers() finds the
 * lines that header(), take_messages() and response_to() build on, while with_content() finishes
 * both requests and responses, so that the Content-Length matches the body. Header names are
 * matched by exact case.
 */
#include <tests/support/sip_text.hpp>

#include <xq/str.hpp>

namespace xq::test {

namespace {

const std::string line_end = "\r\n";
const std::string blank_line = "\r\n\r\n";

} // namespace

std::string start_line(const std::string &message)
{
    return message.substr(0, message.find(line_end));
}

int status_code(const std::string &message)
{
    const std::string version = "SIP/2.0 ";
    // The code is the three characters after the version: "SIP/2.0 180 Ringing" gives 180. With no
    // digits there, stoi throws.
    return message.starts_with(version) ? std::stoi(message.substr(version.size(), 3)) : 0;
}

std::vector<std::string> headers(const std::string &message, const std::string &name)
{
    const std::string head = message.substr(0, message.find(blank_line));
    // The leading line end keeps the name from matching inside another name or value, and skips
    // the start line.
    const std::string lead = line_end + name + ':';

    std::vector<std::string> values;
    for (std::size_t at = head.find(lead); at != std::string::npos; at = head.find(lead, at + 1))
        values.emplace_back(xq_str_trim(start_line(head.substr(at + lead.size()))).view());
    return values;
}

std::string header(const std::string &message, const std::string &name)
{
    const std::vector<std::string> values = headers(message, name);
    return values.empty() ? "" : values.front();
}

std::string body(const std::string &message)
{
    const std::size_t end = message.find(blank_line);
    return end == std::string::npos ? "" : message.substr(end + blank_line.size());
}

std::string parameter(const std::string &value, const std::string &name)
{
    // From ";tag=x1;q=1" the name "tag" takes "x1".
    const std::string lead = ';' + name + '=';
    const std::size_t at = value.find(lead);
    if (at == std::string::npos)
        return "";
    const std::string rest = value.substr(at + lead.size());
    return rest.substr(0, rest.find_first_of(";,>"));
}

std::vector<std::string> take_messages(std::string &stream)
{
    std::vector<std::string> messages;
    for (;;) {
        // Drops any run of CR and LF characters; if nothing else is there, the stream ends up
        // empty.
        stream.erase(0, stream.find_first_not_of(line_end));
        const std::size_t head = stream.find(blank_line);
        // A blank line at 100 and a length of 5 need 100 + 4 + 5 = 109 bytes; with fewer, the
        // message stays in the stream for a later call. Without a blank line the sum means
        // nothing, so the next test looks at `head` first.
        const std::size_t size = head + blank_line.size() + xq_str_to_ulong(header(stream, "Content-Length"));
        if (head == std::string::npos || size > stream.size())
            return messages;
        messages.push_back(stream.substr(0, size));
        stream.erase(0, size);
    }
}

std::string with_content(const std::string &head, const std::string &content)
{
    return head + "Content-Length: " + std::to_string(content.size()) + blank_line + content;
}

std::string response_to(const std::string &request, int code, const std::string &to_tag, const std::string &extra,
                        const std::string &content)
{
    std::string head = "SIP/2.0 " + std::to_string(code) + " Peer" + line_end;
    for (const char *name : {"Via", "From", "Call-ID", "CSeq"})
        for (const std::string &value : headers(request, name))
            head += name + (": " + value) + line_end;

    const std::string to = header(request, "To");
    // A request inside a dialog already has a To tag, which must come back unchanged.
    const bool add_tag = !to_tag.empty() && parameter(to, "tag").empty();
    return with_content(head + "To: " + to + (add_tag ? ";tag=" + to_tag : "") + line_end + extra, content);
}

std::string sip_request::text() const
{
    return with_content(method + ' ' + uri + " SIP/2.0\r\nVia: " + via + ";branch=" + branch +
                            "\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + call_id +
                            "\r\nCSeq: " + std::to_string(cseq) + ' ' + method + line_end + extra,
                        content);
}

} // namespace xq::test
