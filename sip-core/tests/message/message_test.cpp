/*
 * Runs whole messages through parsing, printing, cloning and stream framing. Most tests share one
 * set of awkward messages, each paired with the text it must print as, and put it through cuts,
 * damage, small buffers and parallel threads. Parsing fills the record named parsed with shortcuts
 * to important headers and a list of errors, and the tests read that record after a call as well
 * as the returned message. The rest use small messages of their own to fix error positions, limits
 * and the handling of body lengths.
 */
#include "message_test.hpp"

#include <tests/support/log_capture.hpp>
#include <xq/exception.hpp>

#include <thread>

namespace {

class Messages : public MessageTest {
protected:
    // The canonical text is what the printer makes of text, and parsing it must give the same text
    // again.
    struct sample {
        std::string text;
        std::string canonical;
    };

    // Two tests depend on the order: the stream test takes the last canonical text, which needs a
    // Content-Length to be framed, and the memory test takes the first text, which must be too big
    // for a pool of 256 bytes.
    static std::vector<sample> awkward_messages()
    {
        const std::string nested = "--o\r\nContent-Type: multipart/related;boundary=i\r\n\r\n"
                                   "--i\r\n\r\ninner\r\n--i--\r\n--o--";
        // The lengths follow from this text. The inner body has 19 bytes; with 76 before it and 9
        // after it the outer body has 104. A length is printed as a space and a field five wide,
        // hence the four spaces before 19, while an absent body gives two spaces and a 0.
        const std::string nested_canonical =
            "\r\n--o\r\nContent-Type: multipart/related;boundary=i\r\nContent-Length:    19\r\n\r\n"
            "--i\r\n\r\ninner\r\n--i--\r\n--o--\r\n";
        return {
            {lines({"",
                    "",
                    "invite sip:%61@[2001:db8::1]:5070;lr;x?h=v sip/2.0",
                    "TO :",
                    " sip:b@h ;   tag    = 1",
                    "from   : \"J \\\\\\\"\"       <sip:j@h>",
                    "  ;",
                    "  tag = 98asjd8",
                    "MaX-fOrWaRdS: 0068",
                    "i:w@192.0.2.1",
                    "cseq: 0009",
                    "  INVITE",
                    "V  : SIP  /   2.0",
                    " /UDP",
                    "    192.0.2.2;branch=390, SIP/2.0/tcp [::1]:1 ; rport",
                    "s :",
                    "NewFangled: a",
                    "\tb;;,,",
                    "Route:",
                    " <sip:p1;lr>,<sip:p2;lr>",
                    "k: 100rel , timer",
                    "Supported:",
                    "k:replaces",
                    "m:\"Q\" <sip:q@h> ; q = 0.33 , sip:r@h;expires=0",
                    "c: application/sdp",
                    "l   : 3",
                    ""}) +
                 "v=0",
             lines({"INVITE sip:a@[2001:db8::1]:5070;lr;x SIP/2.0", "To: <sip:b@h>;tag=1",
                    "From: \"J \\\\\\\"\" <sip:j@h>;tag=98asjd8", "Max-Forwards: 68", "Call-ID: w@192.0.2.1",
                    "CSeq: 9 INVITE", "Via: SIP/2.0/UDP 192.0.2.2;branch=390", "Via: SIP/2.0/TCP [::1]:1;rport",
                    "s: ", "NewFangled: a b;;,,", "Route: <sip:p1;lr>", "Route: <sip:p2;lr>",
                    "Supported: 100rel, timer, replaces", "Contact: \"Q\" <sip:q@h>;q=0.33",
                    "Contact: <sip:r@h>;expires=0", "Content-Type: application/sdp", "Content-Length:     3", ""}) +
                 "v=0"},
            {"!odd-Method*_+`.%41'~ soap.beep://h:3002 SIP/2.0\nTo: isbn:2983792873\nCSeq: 1 !odd-Method*_+`.%41'~\n"
             "X:\xc3\xa9\n\n",
             lines({"!odd-Method*_+`.%41'~ soap.beep://h:3002 SIP/2.0", "To: <isbn:2983792873>",
                    "CSeq: 1 !odd-Method*_+`.%41'~", "X: \xc3\xa9", "Content-Length:  0", ""})},
            {lines({"SIP/2.0 100", "Record-Route: <sip:a;hide>, <sip:b>", "Contact: *", "", "no type, no body"}),
             lines({"SIP/2.0 100 ", "Record-Route: <sip:b>", "Contact: *", "Content-Length:  0", ""})},
            {lines({"SIP/2.0 401 = 2**3 \xd0\xbd\xd0\xbe", "WWW-Authenticate: Basic realm=\"r\",", " charset=x",
                    "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", "Proxy-Authenticate: Bearer"}),
             lines({"SIP/2.0 401 = 2**3 \xd0\xbd\xd0\xbe", "WWW-Authenticate: Digest  realm=\"r\",nonce=\"n\"",
                    "Content-Length:  0", ""})},
            {lines({"MESSAGE tel:+1;ext=2 SIP/2.0", "Content-Type: Multipart/mixed;boundary=\"o\"", ""}) + nested,
             lines({"MESSAGE tel:+1;ext=2 SIP/2.0", "Content-Type: Multipart/mixed;boundary=o", "Content-Length:   104",
                    ""}) +
                 nested_canonical},
        };
    }

    static std::string request_with(std::initializer_list<std::string_view> headers)
    {
        return "OPTIONS sip:h SIP/2.0\r\n" + lines(headers) + "\r\n";
    }

    /// Each error as "name line:column;".
    std::string errors() const
    {
        std::string text;
        for (const xqsip_parser_err_report &report : parsed.parse_err)
            text += std::string{report.header_name.view()} + ' ' + std::to_string(report.line) + ':' +
                    std::to_string(report.column) + ';';
        return text;
    }
};

// The second round shows that the printed form is stable: a printer that changed its own output
// once more would pass the first check and fail here.
TEST_F(Messages, AwkwardOnesPrintInTheUsualFormWhichReadsBackAsItself)
{
    for (const auto &[text, canonical] : awkward_messages()) {
        EXPECT_EQ(printed(parse(text)), canonical);
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(printed(parse(canonical)), canonical);
        EXPECT_EQ(errors(), "");
    }
}

TEST_F(Messages, ACloneOutlivesItsSourcesPoolAndText)
{
    // Taken by value, because the text is overwritten below.
    for (auto [text, canonical] : awkward_messages()) {
        xq::owned_pool source_pool{xq_pool_create(runtime.factory(), "source", 512, 512)};
        const xqsip_msg *clone = xqsip_msg_clone(pool, xqsip_parse_rdata(source_pool.get(), text, parsed));
        // The pool is released and the text overwritten before the clone is printed, so a string
        // or header still shared with the source would spoil the output.
        source_pool.reset();
        std::ranges::fill(text, '#');
        EXPECT_EQ(printed(clone), canonical);
    }
}

TEST_F(Messages, EveryBufferThatIsTooSmallFails)
{
    for (const auto &[text, canonical] : awkward_messages()) {
        const xqsip_msg *msg = parse(text);
        // Printing needs room for a terminator that the result does not count, and at least 256
        // bytes however short the message is. The plain 100 response prints as 71 characters: it
        // fails with 255 bytes and returns 71 with 256.
        const std::size_t needed = std::max<std::size_t>(canonical.size() + 1, 256);
        for (std::size_t size = 0; size <= needed; ++size) {
            std::vector<char> buffer(size);
            ASSERT_EQ(xqsip_msg_print(msg, buffer), size < needed ? -1 : static_cast<int>(canonical.size())) << size;
        }
    }
}

TEST_F(Messages, NoCutOrDamageMakesTheParserReadOutsideTheText)
{
    for (const auto &[text, canonical] : awkward_messages()) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            // The text is cut at this point, or a NUL or a quote is put in there. The quote can
            // open a string that swallows the rest of the message.
            for (const std::string &damage :
                 {std::string{}, std::string{'\0'} + text.substr(at), '"' + text.substr(at)}) {
                // Without the reset the pool would grow with every round of these nested loops.
                xq_pool_reset(pool);
                const xqsip_msg *msg = parse(text.substr(0, at) + damage);
                // The first message starts with two empty lines, which are four bytes. A cut
                // within them leaves nothing to parse, and that gives neither a message nor an
                // error.
                EXPECT_TRUE(msg || !parsed.parse_err.empty() || at <= 4) << at;
            }
        }
    }
}

TEST_F(Messages, BrokenOnesAreReportedWithLineAndColumn)
{
    // Lines and columns count from 1, and an error in a folded header is reported on the line
    // where it occurs. In "CSeq: x" the x is in column 7. The status 4294967496 must be refused,
    // since it would wrap to 200 in 32 bits.
    const struct {
        std::string text;
        const char *errors;
        // A bad header can be dropped and the message still returned, but a bad first line, or a
        // bad Via in these requests, gives none.
        bool gives_message = false;
    } cases[] = {
        {"", ""},
        {"\r\n\r\n", ""},
        {"INVITE\r\n\r\n", "Request Line 1:7;"},
        {"INVITE <sip:h> SIP/2.0\r\n\r\n", "Request Line 1:8;"},
        {"INVITE sip:h SIP/7.0\r\n\r\n", "Request Line 1:18;"},
        {"\r\nINVITE sip:h:70616 SIP/2.0\r\n\r\n", "Request Line 2:19;"},
        {"SIP/2.0 OK\r\n\r\n", "Status Line 1:9;"},
        {"SIP/2.0 4294967496 OK\r\n\r\n", "Status Line 1:20;"},
        {request_with({"Expires: 1", "CSeq: x", " INVITE", "Subject: y"}), "CSeq 3:7;", true},
        {request_with({"No colon", ": no name", "Subject: y"}), "No 2:4; 3:1;", true},
        {request_with({std::string_view{"Subject: a\0b", 12}, "X: y"}), "Subject 2:11;", true},
        {request_with({"To: <sip:h>", " ;", " ;", "Subject: y"}), "To 4:2;", true},
        {request_with({"Subject: y", "Via: SIP/2.0/UDP"}), "Via 3:17;"},
        {request_with({"Content-Length: 4", "c: a/b"}) + "abc", "Content-Length 5:1;", true},
    };
    for (const auto &[text, expected, gives_message] : cases) {
        EXPECT_EQ(parse(text) != nullptr, gives_message) << text;
        EXPECT_EQ(errors(), expected) << text;
    }
    // Reads the errors of the last case above, so that case has to be one that reports an error.
    EXPECT_STREQ(xq_exception_id_name(parsed.parse_err.front()->exception_id), "XQSIP syntax error");
}

TEST_F(Messages, ShortcutsTakeTheFirstHopAndTheLastTypeButNeverADroppedHeader)
{
    // The value junk spoils its whole line, so the valid hop before it is dropped too and the
    // first hop becomes a. Unlike the request with a bad Via above, this response is still
    // returned.
    const xqsip_msg *msg = parse("SIP/2.0 200 OK\r\n" +
                                 lines({"Via: SIP/2.0/UDP dropped, junk", "Via: SIP/2.0/UDP a, SIP/2.0/UDP b",
                                        "Via: SIP/2.0/UDP c", "CSeq: 1 BYE", "CSeq: 2 BYE", "c: a/b", "c: a/c",
                                        "c: a/d x", "Route: <sip:r1>", "Route: <sip:r2>", "Require: a", "Require: b"}) +
                                 "\r\n");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(parsed.via->sent_by.host, "a");
    EXPECT_EQ(parsed.cseq->number, 1);
    // The type a/d is on a malformed line, which leaves a/c as the last good one.
    EXPECT_EQ(parsed.ctype->media.subtype, "c");
    EXPECT_EQ(printed(parsed.route), "Route: <sip:r1>");
    // Require lines are merged into one header, while Route lines stay apart and the shortcut
    // points to the first.
    EXPECT_EQ(printed(parsed.require), "Require: a, b");
    EXPECT_EQ(parsed.from, nullptr);
    EXPECT_EQ(msg->headers.size(), 9U);
}

// An error answer needs the method and the top Via. The Via survives if its error comes after the
// host and branch, as in "a;branch=b;;x". If nothing can be read from the top one, the next must
// not take its place, because it names a different hop.
TEST_F(Messages, AMalformedRequestKeepsWhatAnAnswerNeeds)
{
    const struct {
        std::string text;
        const char *method;
        const char *top_via;
        bool other_version = false;
    } cases[] = {
        {lines({"INVITE <sip:h> SIP/2.0", "Via: SIP/2.0/UDP a", "Call-ID: x", ""}), "INVITE", "a"},
        {lines({"INVITE sip:h; lr sip/2.0 ", "Via: SIP/2.0/UDP a", ""}), "INVITE", "a"},
        {lines({"OPTIONS sip:h SIP/7.0", "v: SIP/7.0/UDP a:5;branch=b", ""}), "OPTIONS", "a:5 b", true},
        {lines({"OPTIONS sip:h SIP/2.0", "Via: SIP/2.0/UDP a;branch=b;;x", "Via: SIP/2.0/UDP c", ""}), "OPTIONS",
         "a b"},
        {lines({"OPTIONS sip:h SIP/2.0", "Via: SIP/2.0/UDP c", "Via: SIP/2.0/UDP d;;", ""}), "OPTIONS", "c"},
        {lines({"OPTIONS sip:h SIP/2.0", "Via: junk", "Via: SIP/2.0/UDP c", ""}), "OPTIONS", ""},
        {lines({"OPTIONS sip:h SIP/2.0", "Via", "Via: SIP/2.0/UDP c", ""}), "OPTIONS", ""},
        {lines({"OPTIONS sip:h SIP/2.0", "Call-ID: x", "i: y", ""}), "OPTIONS", ""},
        {lines({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP a;;", ""}), nullptr, ""},
        {lines({"OPTIONS sip:h SIP/2.0.1", "Via: SIP/2.0/UDP a", ""}), nullptr, ""},
        {lines({"OPTIONS sip:h", "Via: SIP/2.0/UDP a", ""}), nullptr, ""},
        {lines({"GET / HTTP/1.1", "Via: SIP/2.0/UDP a", ""}), nullptr, ""},
    };
    for (const auto &[text, method, top_via, other_version] : cases) {
        // The returned message is not used, since it can be null here; what was kept is in parsed.
        parse(text);
        EXPECT_FALSE(parsed.parse_err.empty()) << text;
        // A response, or a first line that does not end in a SIP version of the expected form,
        // leaves no request behind.
        const bool is_request = parsed.msg && parsed.msg->type == XQSIP_REQUEST_MSG;
        EXPECT_EQ(is_request ? std::string{parsed.msg->request.method.name.view()} : "", method ? method : "") << text;
        std::string via;
        // Written as host, port if there is one, then a space and the branch if there is one, so
        // "a:5 b" checks three fields at once.
        if (parsed.via) {
            const xqsip_host_port &sent_by = parsed.via->sent_by;
            via = std::string{sent_by.host.view()} + (sent_by.port ? ':' + std::to_string(sent_by.port) : "") +
                  (parsed.via->branch.empty() ? "" : ' ' + std::string{parsed.via->branch.view()});
        }
        EXPECT_EQ(via, top_via) << text;
        EXPECT_EQ(parsed.other_version, other_version) << text;
    }

    // The short name i means Call-ID as well, so the second one is an error at its value and the
    // first is kept.
    parse(lines({"OPTIONS sip:h SIP/2.0", "Call-ID: x", "i: y", "Via: SIP/2.0/UDP a", ""}));
    EXPECT_EQ(errors(), "i 3:4;");
    EXPECT_EQ(parsed.cid->value, "x");
}

TEST_F(Messages, AListHoldsThirtyTwoValuesCountedAcrossLines)
{
    // One v and fifteen more after commas make sixteen values.
    std::string sixteen = "v";
    for (int i = 1; i < 16; ++i)
        sixteen += ",v";

    // Allow reaches 32 on one line and Supported reaches it as 16 + 16 on two.
    parse(request_with({"Allow: " + sixteen + ',' + sixteen, "k: " + sixteen, "k: " + sixteen}));
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(parsed.supported->values.size(), 32U);

    // Both lists now come to 33 values. The line that goes over the limit is dropped as a whole,
    // so Supported stays at the 16 of its first line.
    parse(request_with({"Allow: x," + sixteen + ',' + sixteen, "k: " + sixteen, "k: x," + sixteen, "X: y"}));
    EXPECT_EQ(parsed.parse_err.size(), 2U);
    EXPECT_EQ(parsed.supported->values.size(), 16U);
}

TEST_F(Messages, ContentLengthCutsTheBody)
{
    EXPECT_EQ(xqsip_msg_body_get_text(parse(request_with({"c: a/b", "l: 2"}) + "abc")->body), "ab");
    // Without a length the body runs to the end of the text, and its leading space is part of it.
    EXPECT_EQ(xqsip_msg_body_get_text(parse(request_with({"c: a/b"}) + " abc")->body), " abc");
    // A length of 0 means no body, even though bytes follow.
    EXPECT_EQ(parse(request_with({"c: a/b", "l: 0"}) + "abc")->body, nullptr);
}

TEST_F(Messages, TheBodyDescribesItself)
{
    xqsip_msg *msg = parse("SIP/2.0 200 OK\r\n\r\n");
    xqsip_cfg().use_compact_form = true;
    EXPECT_EQ(printed(msg), "SIP/2.0 200 OK\r\nl:  0\r\n\r\n");

    msg->body = xqsip_msg_body_create(pool, "text", "plain", "123456789");
    EXPECT_EQ(printed(msg), "SIP/2.0 200 OK\r\nc: text/plain\r\nl:     9\r\n\r\n123456789");

    // Without a content type the printer leaves out both the type and the length, and the body
    // follows the blank line directly.
    msg->body->content_type = {};
    EXPECT_EQ(printed(msg), "SIP/2.0 200 OK\r\n\r\n123456789");

    // The length field is five digits wide, so 99999 is the largest body length that fits.
    msg->body = xqsip_msg_body_create(pool, "text", "plain", std::string(100'000, 'x'));
    EXPECT_EQ(printed(msg), "<nothing>") << "the length has six digits";
}

TEST_F(Messages, AStreamCutAtAnyByteFramesIntoTheSameMessages)
{
    // In the first message only "content-LENGTH : 5" may count: the names before it are merely
    // similar, 7x is not a number, and the later l comes too late. Its five body bytes begin with
    // a line break that could pass for the end of the headers. The second message has its length
    // on a folded line.
    const std::vector<std::string> messages = {
        request_with({"Content-Length-Hint: 9", "length: 8", "l: 7x", "content-LENGTH : 5", "l: 1"}) + "\n\r\nab",
        request_with({"L:", " 0"}),
        awkward_messages().back().canonical,
    };
    const std::string stream = messages[0] + messages[1] + messages[2];

    // Both ends are included, so one of the two pieces is empty in the first and last rounds.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        std::vector<std::string> framed;
        std::string buffer;
        for (const std::string &arrived : {stream.substr(0, cut), stream.substr(cut)}) {
            buffer += arrived;
            std::size_t size = 0;
            xq_status status = XQ_SUCCESS;
            // One arrival can complete several messages, so framing goes on until the rest is too
            // short. Each message is removed before the next search, which expects to start at the
            // beginning of a message.
            while ((status = xqsip_find_msg(exact(buffer), false, &size)) == XQ_SUCCESS) {
                framed.push_back(buffer.substr(0, size));
                buffer.erase(0, size);
            }
            // An empty buffer also counts as a partial message, so this holds after the last one
            // has been taken out.
            ASSERT_EQ(status, XQSIP_EPARTIALMSG) << cut;
        }
        ASSERT_EQ(framed, messages) << cut;
    }
}

TEST_F(Messages, AStreamNeedsALengthThatFits)
{
    std::size_t size = 0;
    // The length stands after the blank line, so it belongs to the body and does not count.
    EXPECT_EQ(xqsip_find_msg(request_with({"X: y"}) + "l: 0\r\n", false, &size), XQSIP_EMISSINGHDR);
    // Huge lengths must not wrap into small ones. 4294967296 would be 0 in 32 bits. The last value
    // is 41 below 2^64, so adding the 50 bytes of its request would give 9 in 64 bits, and the
    // message would seem complete.
    for (const char *length : {"l: 2147483647", "l: 4294967255", "l: 4294967296", "l: 18446744073709551575"})
        EXPECT_EQ(xqsip_find_msg(request_with({length}), false, &size), XQSIP_EPARTIALMSG) << length;

    // With the flag set, the whole input is taken as one message without a look at its contents.
    EXPECT_OK(xqsip_find_msg("anything", true, &size));
    EXPECT_EQ(size, 8U);
}

TEST_F(Messages, AHeaderBlockSkipsOrRefusesABadLine)
{
    // The bad CSeq is skipped together with its folded line, and reading stops at the blank line,
    // so Expires and X are the two headers left.
    const xq_str text = exact("Expires: 1\r\nCSeq: x\r\n more\r\nX: y\r\n\r\nZ: not a header");
    const xq::test::log_capture log;
    xqsip_hdr_list list;
    EXPECT_OK(xqsip_parse_headers(pool, text, list));
    EXPECT_EQ(list.size(), 2U);
    EXPECT_TRUE(log.contains("Error parsing header: 'CSeq' line 2 col 7"));
    // In strict mode the same bad line makes the call fail.
    EXPECT_EQ(xqsip_parse_headers(pool, text, list, XQSIP_PARSE_HEADERS_STRICT), XQSIP_EINVALIDHDR);
}

TEST_F(Messages, AStatusLineStandsAlone)
{
    xqsip_status_line status;
    // The line is accepted without a line break at its end.
    EXPECT_OK(xqsip_parse_status_line(exact("SIP/2.0 486 Busy Here"), &status));
    EXPECT_EQ(status.code, 486);
    EXPECT_EQ(status.reason, "Busy Here");
    EXPECT_EQ(xqsip_parse_status_line(exact("SIP/2."), &status), XQSIP_EINVALIDMSG);
}

TEST_F(Messages, RunningOutOfMemoryGivesNoMessage)
{
    // The pool is too small for the message, so the parser has to return null when its memory runs
    // out.
    const xq::stack_pool<256> tiny{"tiny"};
    EXPECT_EQ(xqsip_parse_rdata(tiny.get(), exact(awkward_messages().front().text), parsed), nullptr);
}

TEST_F(Messages, ThreadsParseAtOnce)
{
    // Pool and result belong to one thread and one round, so the threads share only the library's
    // own state.
    const auto work = [this] {
        for (const auto &[text, canonical] : awkward_messages()) {
            const xq::owned_pool own{xq_pool_create(runtime.factory(), "thread", 4000, 4000)};
            xqsip_parsed_msg result;
            EXPECT_EQ(printed(xqsip_parse_rdata(own.get(), text, result)), canonical);
            // A URI without a host fails, which makes both threads go through error handling at
            // the same time as well.
            EXPECT_EQ(xqsip_parse_uri(own.get(), "sip:"), nullptr);
        }
    };
    // A jthread joins when it is destroyed, so both are done before work and the fixture go away.
    const std::jthread first{work};
    const std::jthread second{work};
}

} // namespace
