/*
 * Builds the headers and bodies of random SIP messages from constant tables. For a request, a kind
 * is drawn first and then turned into parts; for a response, the code comes first, and the request
 * being answered helps to decide the body. Both paths meet in common_parts, which adds a Contact,
 * some optional headers and the content type, and both take fresh session descriptions from
 * any_offer. The functions keep no state between calls: all chance comes from the caller's dice.
 */
#include <tests/e2e/sip_repertoire.hpp>

#include <tests/support/sip_text.hpp>

namespace xq::test {
namespace {

// These two types also act as markers: a table row that names one has its content generated in
// parts_of, so it leaves that field empty. The boundary must stay the same as the `--b` lines
// written there.
constexpr std::string_view sdp = "application/sdp";
constexpr std::string_view multipart = "multipart/mixed;boundary=b";

constexpr const char *pidf = R"(<?xml version="1.0"?>
<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:peer@127.0.0.1">
<tuple id="t"><status><basic>open</basic></status><contact priority="1">sip:peer@127.0.0.1</contact></tuple>
<dm:person id="p"><rpid:activities><rpid:busy/></rpid:activities><dm:note>At &amp; away</dm:note></dm:person>
</presence>
)";

constexpr const char *xpidf = R"(<presence><presentity uri="sip:peer@127.0.0.1"/>
<atom id="a"><address uri="sip:peer@127.0.0.1"><status status="open"/></address></atom></presence>
)";

constexpr const char *is_composing = "<isComposing><state>active</state><refresh>60</refresh></isComposing>";

// Headers are joined as they stand, so each must end with its own CRLF. Repeating a method with
// another type or body adds a variant of it, as with the INVITE that has no body and therefore
// makes no offer.
constexpr request_kind request_kinds[] = {
    {"INVITE", 2, "", sdp},
    {"INVITE", 4, "", sdp},
    {"INVITE", 4, "", multipart},
    {"INVITE", 4},
    {"UPDATE", 20, "", sdp},
    {"UPDATE", 20},
    {"PRACK", 20, "", sdp},
    {"PRACK", 20},
    {"ACK", 20, "", sdp},
    {"CANCEL", 1},
    {"BYE", 2},
    {"OPTIONS", 2},
    {"REGISTER", 1, "Expires: 60\r\n"},
    {"PUBLISH", 2, "Event: presence\r\n", "application/pidf+xml", pidf},
    {"INFO", 20, "", "application/dtmf-relay", "Signal=5\r\nDuration=160"},
    {"MESSAGE", 2, "", "text/plain", "hello"},
    {"MESSAGE", 2, "", "application/im-iscomposing+xml", is_composing},
    {"REFER", 4, "Refer-To: <sip:third@127.0.0.1:5090>\r\nReferred-By: <sip:peer@127.0.0.1>\r\n"},
    {"REFER", 4, "Refer-To: <sip:127.0.0.1:5090?Replaces=x%3Bto-tag%3D1%3Bfrom-tag%3D2>\r\nRefer-Sub: false\r\n"},
    {"SUBSCRIBE", 4, "Event: presence\r\nExpires: 3\r\nAccept: application/pidf+xml, application/xpidf+xml\r\n"},
    {"SUBSCRIBE", 20, "Event: refer;id=2\r\nExpires: 0\r\n"},
    {"NOTIFY", 20, "Event: presence\r\nSubscription-State: active;expires=6\r\n", "application/pidf+xml", pidf},
    {"NOTIFY", 20, "Event: presence\r\nSubscription-State: terminated;reason=probation;retry-after=1\r\n",
     "application/xpidf+xml", xpidf},
    {"NOTIFY", 20, "Event: refer\r\nSubscription-State: active\r\n", "message/sipfrag", "SIP/2.0 200 OK\r\n"},
    {"NOTIFY", 2, "Event: message-summary\r\nSubscription-State: active\r\n", "application/simple-message-summary",
     "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n"},
};

constexpr const char *contacts[] = {
    "Contact: <sip:peer@127.0.0.1:5090>\r\n",
    "Contact: \"Peer\" <sip:peer@127.0.0.1:5090;ob>;expires=6;q=0.5\r\n",
    "Contact: <sip:peer@127.0.0.1:5090;transport=tcp>\r\n",
};

// Headers that only make sense together share an entry, such as Require: 100rel with its RSeq, so
// that they are drawn or left out as one.
constexpr const char *optional_headers[] = {
    "Allow: INVITE, ACK, BYE, CANCEL, UPDATE, PRACK, REFER, NOTIFY\r\n",
    "Supported: 100rel, timer, replaces, norefersub\r\n",
    "Require: 100rel\r\nRSeq: 1\r\n",
    "Supported: timer\r\nSession-Expires: 90;refresher=uas\r\nMin-SE: 90\r\n",
    "Record-Route: <sip:127.0.0.1:5090;lr>, <sip:127.0.0.1:5090>\r\n",
    "Accept: application/sdp\r\n",
};

struct response_kind {
    int code;
    const char *headers = "";
};

// Serves both as the codes to draw from and as the headers that go with each code. Keep one row
// per code: parts_of_response appends the headers of all the rows that match.
constexpr response_kind final_responses[] = {
    {200, "Expires: 6\r\nSIP-ETag: e1\r\nService-Route: <sip:127.0.0.1:5090;lr>\r\n"},
    {202, "Expires: 6\r\n"},
    {302, "Contact: <sip:a@127.0.0.1:5090>;q=0.9, <sip:b@127.0.0.1:5090>\r\n"},
    {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"1\", qop=\"auth\", opaque=\"o\", stale=true\r\n"},
    {407, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"2\", algorithm=MD5\r\n"},
    {408},
    {412},
    {422, "Min-SE: 2000\r\n"},
    {423, "Min-Expires: 4000\r\n"},
    {481},
    {488},
    {491},
    {503, "Retry-After: 1 (busy);duration=2\r\n"},
};

// Each entry completes the m=audio line that any_offer has begun, so it starts with payload types
// and only then adds attributes. The third one gives `m=audio 7000 RTP/AVP 3` and two packet time
// lines.
constexpr const char *codecs[] = {
    "0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n",
    "9 3\r\na=rtpmap:9 G722/8000\r\na=ptime:20\r\n",
    "3\r\na=ptime:40\r\na=maxptime:60\r\n",
    "98 96\r\na=rtpmap:98 speex/16000\r\na=rtpmap:96 telephone-event/8000\r\n",
    "98\r\na=rtpmap:98 iLBC/8000/1\r\na=fmtp:98 mode=20\r\n",
};

constexpr const char *crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5\r\n";

// The candidates' ports are those of the offer: 7000 as in its m=audio line, and 7001 as in the
// optional a=rtcp line.
constexpr const char *ice = "a=ice-ufrag:peer\r\n"
                            "a=ice-pwd:0123456789012345678901\r\n"
                            "a=candidate:H1 1 UDP 2130706431 127.0.0.1 7000 typ host\r\n"
                            "a=candidate:H1 2 UDP 2130706430 127.0.0.1 7001 typ host\r\n";

// These follow the audio section and keep their order, so the m= lines stand last: an attribute
// placed after one of them would belong to that new stream instead.
constexpr const char *optional_lines[] = {
    "a=sendonly\r\n",
    "a=inactive\r\n",
    "a=rtcp:7001 IN IP4 127.0.0.1\r\n",
    "b=TIAS:64000\r\n",
    "c=IN IP4 0.0.0.0\r\n",
    "a=ice-lite\r\n",
    "a=remote-candidates:1 127.0.0.1 4000 2 127.0.0.1 4001\r\n",
    "m=video 7002 RTP/AVP 31\r\n",
    "m=audio 7004 RTP/AVP 0\r\n",
};

// Each line is drawn by itself with a chance of one in the table's length, so one is chosen on
// average. With nine lines, nothing at all is chosen about 35% of the time.
template <class Lines>
std::string some_of(const Lines &lines, dice &random)
{
    std::string chosen;
    for (const char *line : lines)
        if (random.one_in(std::size(lines)))
            chosen += line;
    return chosen;
}

std::string any_offer(dice &random)
{
    const bool secure = random.one_in(4);
    std::string offer = "v=0\r\no=- 1 " + std::to_string(random.below(1000)) +
                        " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 " +
                        (secure ? "RTP/SAVP " : "RTP/AVP ");
    offer += random.pick(codecs);
    // A secure offer always has its key, while a plain RTP/AVP one has it in a quarter of cases,
    // so 7 offers in 16 carry a key.
    if (secure || random.one_in(4))
        offer += crypto;
    if (random.one_in(2))
        offer += ice;
    return offer + some_of(optional_lines, random);
}

message_parts common_parts(std::string_view content_type, const std::string &content, dice &random)
{
    message_parts parts{random.pick(contacts), content};
    parts.headers += some_of(optional_headers, random);
    if (!content_type.empty())
        parts.headers += "Content-Type: " + std::string{content_type} + "\r\n";
    return parts;
}

} // namespace

const request_kind &any_request_kind(dice &random)
{
    return random.pick(request_kinds);
}

message_parts parts_of(const request_kind &kind, dice &random)
{
    std::string content = kind.content;
    if (kind.content_type == sdp)
        content = any_offer(random);
    else if (kind.content_type == multipart)
        content =
            "--b\r\n\r\ntext\r\n--b\r\nContent-Type: application/sdp\r\n\r\n" + any_offer(random) + "\r\n--b--\r\n";

    message_parts parts = common_parts(kind.content_type, content, random);
    parts.headers += kind.headers;
    return parts;
}

// The table holds 200 too, so with even picks it comes up in 1/2 + 1/2 * 1/13, or 7 of 13 draws.
int any_final_code(dice &random)
{
    return random.one_in(2) ? 200 : random.pick(final_responses).code;
}

message_parts parts_of_response(const std::string &request, int code, dice &random)
{
    // Only a plain SDP body counts as an offer here. An INVITE with a multipart body, or with
    // none, is answered with a fresh description instead of its own.
    const bool is_offer = header(request, "Content-Type") == sdp;
    message_parts parts = common_parts({}, "", random);
    // Replaces the parts drawn above, optional headers included, so that there is a single
    // Contact. Seven in eight such responses get a body, and an offer comes back as its own answer
    // in three of four of those.
    if (code < 300 && (is_offer || request.starts_with("INVITE")) && !random.one_in(8))
        parts = common_parts(sdp, is_offer && !random.one_in(4) ? answer_to(body(request)) : any_offer(random), random);

    for (const response_kind &kind : final_responses)
        if (kind.code == code)
            parts.headers += kind.headers;
    return parts;
}

std::string answer_to(const std::string &offer)
{
    // A phone that is sent its own description talks to itself, which makes for real media and real ICE checks. Only
    // one of the keys may come back.
    std::string answer = offer;
    // Removes the line together with its newline. If no newline follows, the count wraps round to
    // a huge number and erase stops at the end of the text.
    if (const std::size_t second_key = answer.find("a=crypto:2"); second_key != std::string::npos)
        answer.erase(second_key, answer.find('\n', second_key) + 1 - second_key);
    return answer;
}

std::vector<std::uint16_t> media_ports(const std::string &text)
{
    std::vector<std::uint16_t> ports;
    // The leading newline ties the match to the start of a line, and only the first match counts,
    // so a second audio stream on 7004 is passed over.
    for (const std::string_view lead : {"\nm=audio ", "\na=rtcp:"}) {
        const std::size_t line = text.find(lead);
        // atoi stops at the space after the number. A missing line and a port of 0, which marks a
        // refused stream, are both left out, so a lone entry may be the RTCP port.
        if (const int port = line == std::string::npos ? 0 : std::atoi(&text[line + lead.size()]); port != 0)
            ports.push_back(static_cast<std::uint16_t>(port));
    }
    return ports;
}

} // namespace xq::test
