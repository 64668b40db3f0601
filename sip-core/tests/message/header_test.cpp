/*
 * Feeds single header lines to the parser and compares what the printer makes of the result, so
 * the two are tested as a pair. Tables of input and expected text cover accepted forms, refused
 * ones and odd characters. Later tests build headers in code, look them up in a message and
 * register parsers of their own. Some of them change state shared by the library, namely the
 * compact-form setting and the table of header parsers.
 */
#include "message_test.hpp"

#include <xqsip/message/auth_headers.hpp>
#include <xqsip/message/grammar.hpp>

namespace {

using Headers = MessageTest;

// In From and Contact parameters escapes are decoded, and written again where the printed form
// needs them: x=%41 becomes x=A, while the second equals sign in reason=reason=x becomes %3d. A
// tag or branch keeps its text, so a%41 stays as it is, and so do the other parameters of Via.
TEST_F(Headers, PrintInTheirUsualFormAndSoDoTheirClones)
{
    // An interval too large for the field is held at 2147483647. A q value is kept in thousandths
    // and further digits are dropped, so 0.2509 becomes 250 and prints as 0.25. Without angle
    // brackets, parameters after the address belong to the header and not to the URI.
    const std::pair<const char *, const char *> cases[] = {
        {"allow:INVITE ,\tACK\r\n , BYE ", "Allow: INVITE, ACK, BYE"},
        {"k:", "Supported:"},
        {"Accept: \r\n", "Accept:"},
        {"I:  a b@c", "Call-ID: a b@c"},
        {"L: 007", "Content-Length: 7"},
        {"c: text / plain ; charset = \"utf-8\"", "Content-Type: text/plain;charset=\"utf-8\""},
        {"cseq: 2147483647\r\n invite", "CSeq: 2147483647 INVITE"},
        {"Expires: 4294967295", "Expires: 2147483647"},
        {"Min-Expires: 99999999999999999999", "Min-Expires: 2147483647"},
        {"f: sip:a@h;x=%41;TAG=a%41", "From: <sip:a@h>;tag=a%41;x=A"},
        {"t: Bob\r\n <sip:b@h:5070> ;tag = a:b ;tagged", "To: \"Bob\" <sip:b@h>;tag=a:b;tagged"},
        {"To: <sip:h>;tag=", "To: <sip:h>"},
        {"To: tel:+1;tag=1", "To: <tel:+1>;tag=1"},
        {"M: *", "Contact: *"},
        {"Contact: *97 <sip:h>", "Contact: \"*97\" <sip:h>"},
        {"m: sip:h;x;expires=4294967295;q=1", "Contact: <sip:h>;q=1;expires=2147483647;x"},
        {"m: <sip:h>;q=0.05;expires", "Contact: <sip:h>;q=0.05;expires"},
        {"m: <sip:h>;q=0.2509;expires=0", "Contact: <sip:h>;q=0.25;expires=0"},
        {"m: <sip:h>;q=0.;+sip.instance=\"<urn:uuid:1>\"", "Contact: <sip:h>;+sip.instance=\"<urn:uuid:1>\""},
        {"m: <sip:h>;x=%22a", "Contact: <sip:h>;x=%22a"},
        {"m: <sip:h>;reason=reason=x;y=a<b>,<sip:i>;z==", "Contact: <sip:h>;reason=reason%3dx;y=a%3cb%3e"},
        {"Route: P <sip:h;lr>;x=[a b]", "Route: \"P\" <sip:h;lr>;x=a%20b"},
        {"Record-Route: sip:h;lr", "Record-Route: <sip:h;lr>"},
        {"Route: <sip:h;HIDE>", ""},
        {"Retry-After: 120 (early) ;duration=3600 (lunch)", "Retry-After: 120(lunch) ;duration=3600"},
        {"v: sip / 2.0 / udp h : 5060 ; branch = z:%41;x=%41;y=[a];z=\"b\";rport (hi)",
         "Via: SIP/2.0/UDP h:5060;rport;branch=z:%41;x=%41;y=[a];z=\"b\""},
        {"Via: SIP/2.0/TCP [::1];received=::2;maddr=[::3];rport=5;ttl=0;branch",
         "Via: SIP/2.0/TCP [::1];ttl=0;rport=5;maddr=[::3];received=::2;branch"},
        {"WWW-Authenticate: Digest realm=\"x\", nonce=\"abc\", stale=TRUE, algorithm=MD5, qop=\"auth,auth-int\", "
         "y=\"z\"",
         "WWW-Authenticate: Digest  realm=\"x\",nonce=\"abc\",stale=true,algorithm=MD5,qop=\"auth,auth-int\",y=\"z\""},
        {"proxy-authenticate: \"digest\" domain=d,\r\n opaque=\"a\\\"b\",stale=\"no\"",
         "Proxy-Authenticate: digest  realm=\"\",domain=\"d\",opaque=\"a\\\"b\""},
        {"Authorization: Digest nc=01,qop=auth,opaque=o,cnonce=c,algorithm=MD5,response=r,uri=\"sip:h\",nonce=n,"
         "realm=x,username=u,y=\"z\"",
         "Authorization: Digest username=\"u\", realm=\"x\", nonce=\"n\", uri=\"sip:h\", response=\"r\", "
         "algorithm=MD5, cnonce=\"c\", opaque=\"o\", qop=auth, nc=01,y=z"},
        {"Proxy-Authorization: Digest username=u",
         "Proxy-Authorization: Digest username=\"u\", nonce=\"\", response=\"\""},
        {"X-Folded: one\r\n two\r\n\t three", "X-Folded: one two three"},
        {"s:", "s: "},
    };
    for (const auto &[line, expected] : cases) {
        const xqsip_hdr *hdr = header(line);
        ASSERT_NE(hdr, nullptr) << line;
        EXPECT_EQ(printed(hdr), expected);
        // A field that either kind of clone forgets to take over shows up as a difference in the
        // text.
        EXPECT_EQ(printed(xqsip_hdr_clone(pool, hdr)), expected);
        EXPECT_EQ(printed(xqsip_hdr_shallow_clone(pool, hdr)), expected);

        // One byte less than the text must fail: "Accept:" has seven characters and gets six
        // bytes. The hidden route prints no text, so the max keeps the unsigned subtraction from
        // wrapping, and printing into zero bytes returns 0.
        std::vector<char> too_small(std::max<std::size_t>(std::strlen(expected), 1) - 1);
        EXPECT_EQ(xqsip_hdr_print_on(hdr, too_small), *expected ? -1 : 0);
    }
}

// Numbers out of range must not wrap into valid ones: 4294967297 would become 1 in 32 bits, and
// port 70616 would become 5080 in 16. An escaped line break is refused like a raw one, because
// once decoded it would split the header in two.
TEST_F(Headers, MalformedOnesAreRefused)
{
    for (const char *line : {
             "Allow: a,,b",
             "Call-ID:",
             "Content-Length: -1",
             "Content-Length: 2147483648",
             "Content-Type: text\r\nplain",
             "CSeq: 4294967297 INVITE",
             "CSeq: 1",
             "Expires: 1 s",
             "From: <sip:h>;",
             "From: <sip:h>;x=%22%0d%0aVia%22",
             "From: <sip:h>;x=\"a",
             "From: <sip:h>;x=[a\r\nb]",
             "From: <sip:h>;x=a%00b",
             "From: <sip:h>;x=a b",
             "Contact: *;expires=0",
             "Contact: <sip:h>,",
             "Route:",
             "Retry-After: 120 lunch",
             "Retry-After: 120 (a\r\nb)",
             "Via: SIP/3.0/UDP h",
             "Via: SIP/2.0/UDP h:65536",
             "Via: SIP/2.0/UDP h;rport=70616",
             "Via: SIP/2.0/UDP h;received=1%0d%0aX:y",
             "Via: SIP/2.0/UDP h;received=[a, b]",
             "WWW-Authenticate: Digest nonce=a%0d%0ab",
         })
        EXPECT_EQ(header(line), nullptr) << line;
}

TEST_F(Headers, AQuotedPairMayHoldAnyCharacterButALineBreak)
{
    using namespace std::string_view_literals;
    // The sv suffix takes the length from the literal, so the NUL in the middle does not end the
    // text.
    const std::string_view odd = "To: \"BEL:\\\a NUL:\\\0 DEL:\\\x7f\" <sip:h>"sv;
    EXPECT_EQ(printed(header(odd)), odd);
    // Refused are a bare NUL, a line break with or without a backslash, and a backslash with
    // nothing after it.
    for (const std::string_view line : {"To: \"a\0b\" <sip:h>"sv, "To: \"a\rb\" <sip:h>"sv, "To: \"a\\\r\" <sip:h>"sv,
                                        "To: \"a\\\n\" <sip:h>"sv, "To: \"a\\"sv})
        EXPECT_EQ(header(line), nullptr) << line;
}

TEST_F(Headers, SeveralValuesOnALineBecomeARingOfHeaders)
{
    xqsip_hdr_list list;
    // The parser returns the first header with the others linked to it, and this call puts the
    // whole ring into the list.
    xq_list_insert_nodes_before(list.head(), header("Contact: <sip:10.0.0.1>;q=0.7;expires=3600, sip:a,sip:b@c, *"));

    std::vector<std::string> contacts;
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{list, XQSIP_H_CONTACT})
        contacts.push_back(contact.star ? "*" : printed(contact.uri) + std::to_string(contact.q1000));
    // The comma in sip:a,sip:b@c is part of the URI, so there are three contacts and not four. A q
    // of 0.7 reads as 700, a missing one as 0.
    EXPECT_EQ(contacts, (std::vector<std::string>{"<sip:10.0.0.1>700", "<sip:a,sip:b@c>0", "*"}));
}

TEST_F(Headers, AnAmpersandEndsAHeaderThatCameInAUri)
{
    std::size_t length = 0;
    EXPECT_EQ(printed(xqsip_parse_hdr(pool, "Expires", "5&Subject=x", &length)), "Expires: 5");
    // The count includes the ampersand after the 5, so a caller can go on reading at Subject.
    EXPECT_EQ(length, 2U);
}

TEST_F(Headers, BuiltOnesPrint)
{
    xqsip_generic_array_hdr *allow = xqsip_allow_hdr_create(pool);
    // The empty value is left out together with its comma.
    allow->values = {"INVITE", "", "ACK"};
    EXPECT_EQ(printed(allow), "Allow: INVITE, ACK");
    EXPECT_EQ(printed(xqsip_generic_string_hdr_create(pool, {}, "x")), "_Unknown-Header: x");
    EXPECT_EQ(printed(xqsip_warning_hdr_create(pool, 301, "h", "No")), "Warning: 301 h \"No\"");
    EXPECT_EQ(printed(xqsip_routing_hdr_set_route(header<xqsip_routing_hdr>("Record-Route: <sip:h>"))),
              "Route: <sip:h>");
    // A new contact has no address yet, and without one it does not print.
    EXPECT_EQ(printed(xqsip_contact_hdr_create(pool)), "<nothing>");

    auto *party = xqsip_fromto_hdr_set_from(header<xqsip_fromto_hdr>("To: <sip:h>"));
    // A tag set in code has not been through the parser's checks. The printer escapes the space
    // and the line break, which keeps the header on one line.
    party->tag = "a b\r\n";
    xqsip_cfg().use_compact_form = true;
    EXPECT_EQ(printed(party), "f: <sip:h>;tag=a%20b%0d%0a");

    // With Basic as its scheme the challenge neither prints nor clones, so a caller of clone has
    // to expect null.
    xqsip_auth_chal_hdr *basic = xqsip_www_authenticate_hdr_create(pool);
    basic->scheme = "Basic";
    EXPECT_EQ(printed(basic), "<nothing>");
    EXPECT_EQ(xqsip_hdr_clone(pool, basic), nullptr);
}

// The impostor is called contact but is a generic string record, so treating it as a contact would
// read fields it does not have. A lookup by name alone finds it, and the typed lookup passes over
// it.
TEST_F(Headers, ANameDoesNotPassForARecord)
{
    xqsip_msg *msg = xqsip_msg_create(pool, XQSIP_REQUEST_MSG);
    xqsip_hdr *impostor = xqsip_generic_string_hdr_create(pool, "contact", "x");
    xqsip_hdr *contact = header("Contact: *");
    msg->headers.push_back(impostor);
    msg->headers.push_back(contact);

    EXPECT_EQ(xqsip_msg_find_hdr_by_name(msg, "CONTACT"), impostor);
    // The search begins after the header that is passed in, which lets a caller walk through
    // headers of the same name.
    EXPECT_EQ(xqsip_msg_find_hdr_by_name(msg, "Contact", impostor), contact);
    EXPECT_EQ(xqsip_msg_find_hdr_by_name<xqsip_contact_hdr>(msg, "Contact"), contact);
    // The lookup does not translate the short form m into Contact.
    EXPECT_EQ(xqsip_msg_find_hdr_by_name(msg, "m"), nullptr);
    EXPECT_EQ(xqsip_msg_find_hdr_by_names(msg, "x", "Contact"), impostor);
    EXPECT_EQ(xqsip_msg_find_hdr(msg, XQSIP_H_CONTACT, contact), nullptr);
}

TEST_F(Headers, RegistrationsHaveLimitsAndLastUntilTheLastDeinit)
{
    // Returns an Expires header, so the printed name tells which parser took the line.
    const xqsip_parse_hdr_func as_expires = [](xqsip_parse_ctx &context) -> xqsip_hdr * {
        return xqsip_expires_hdr_create(context.pool, xqsip_parse_interval(context.scanner));
    };
    EXPECT_OK(xqsip_register_hdr_parser("X-Time", "y", as_expires));
    EXPECT_EQ(printed(header("Y: 3")), "Expires: 3");
    // Names are compared without regard to case, so x-time is already taken.
    EXPECT_EQ(xqsip_register_hdr_parser("x-time", {}, as_expires), XQ_EEXISTS);
    EXPECT_EQ(xqsip_register_hdr_parser(std::string(65, 'x'), {}, as_expires), XQ_ENAMETOOLONG);

    xq_status status = XQ_SUCCESS;
    // The bound on i ends the loop even if the table has no limit.
    for (int i = 0; i < 100 && status == XQ_SUCCESS; ++i)
        status = xqsip_register_hdr_parser("X-" + std::to_string(i), {}, as_expires);
    EXPECT_EQ(status, XQ_ETOOMANY);

    // Init and deinit are counted: this pair leaves the registrations alone, because an earlier
    // init still holds the parser.
    EXPECT_OK(xqsip_parser_init());
    xqsip_parser_deinit();
    EXPECT_EQ(printed(header("X-TIME: 3")), "Expires: 3");
    // This gives up the last hold, and the registrations go with it. The init that follows starts
    // with a fresh table, where X-Time is an ordinary text header again.
    xqsip_parser_deinit();
    EXPECT_OK(xqsip_parser_init());
    EXPECT_EQ(printed(header("X-Time: 3")), "X-Time: 3");
}

TEST_F(Headers, MethodsAndMediaTypesCompare)
{
    const auto method = [](xq_str name) {
        xqsip_method result;
        xqsip_method_init_from_name(&result, name);
        return result;
    };
    // The names invite and bye are matched without regard to case and get their usual spelling.
    // For publish the case is kept, so it differs from PUBLISH below.
    EXPECT_EQ(method("invite").name, "INVITE");
    EXPECT_EQ(xqsip_method_cmp(method("bye"), xqsip_get_bye_method()), 0);
    EXPECT_EQ(xqsip_method_cmp(method("ACK"), method("PUBLISH")), -1);
    EXPECT_NE(xqsip_method_cmp(method("publish"), method("PUBLISH")), 0);

    const auto compare = [this](std::string a, std::string b, xqsip_media_type_cmp_mode mode) {
        return xqsip_media_type_cmp(&header<xqsip_ctype_hdr>("c:" + a)->media,
                                    &header<xqsip_ctype_hdr>("c:" + b)->media, mode);
    };
    EXPECT_EQ(compare("a/b;x=1", "A/B;x=2", XQSIP_MEDIA_PARAMS_IGNORED), 0);
    // Lenient mode compares only parameters that both types have: x=1 and x=2 clash, while x=1 and
    // y=2 share no name and so match. Strict mode wants the same set on both sides, in whatever
    // order or case.
    EXPECT_NE(compare("a/b;x=1", "a/b;x=2", XQSIP_MEDIA_PARAMS_LENIENT), 0);
    EXPECT_EQ(compare("a/b;x=1", "a/b;y=2", XQSIP_MEDIA_PARAMS_LENIENT), 0);
    EXPECT_NE(compare("a/b;x=1", "a/b;y=1", XQSIP_MEDIA_PARAMS_STRICT), 0);
    EXPECT_EQ(compare("a/b;x=q;y", "a/b;Y;X=Q", XQSIP_MEDIA_PARAMS_STRICT), 0);
}

} // namespace
