/*
 * Parses URI texts through the fixture's uri() and checks the fields, the printed form and the
 * result of comparisons. Parsing removes escapes and brackets, printing puts them back, and a
 * context value decides which parts are printed or compared. Most checks run over tables of
 * literal rows. Settings changed in a test are reset by the fixture's destructor.
 */
#include "message_test.hpp"

namespace {

using Uris = MessageTest;

TEST_F(Uris, PartsAreHeldUnescapedAndWithoutBrackets)
{
    const xqsip_sip_uri *sip =
        xqsip_uri_as_sip(uri("SIPS:%61lice:p%40ss@[::1]:5061;Transport=TCP;lr=on;x=%41;ttl?h=a%20b"));
    ASSERT_NE(sip, nullptr);
    EXPECT_TRUE(xqsip_uri_is_sips(sip));
    EXPECT_EQ(sip->user, "alice");
    EXPECT_EQ(sip->password, "p@ss");
    EXPECT_EQ(sip->host, "::1");
    EXPECT_EQ(sip->port, 5061);
    EXPECT_EQ(sip->transport_param, "TCP");
    EXPECT_TRUE(sip->lr_param);
    // ttl has no number here, so the field stays at -1 and the parameter is kept among the others,
    // which makes two with x.
    EXPECT_EQ(sip->ttl_param, -1);
    EXPECT_EQ(sip->other_params.size(), 2U);
    EXPECT_EQ(xqsip_param_find(sip->other_params, "X")->value, "A");
    EXPECT_EQ(sip->header_params.front()->value, "a b");
}

TEST_F(Uris, ContextDecidesWhatIsPrinted)
{
    const xqsip_uri *all = uri("Bob <sip:b@h:5070;lr;maddr=m;ttl=3;transport=tcp;method=BYE;user=ip;x?a=1&b=2>");
    // Known parameters come out in a fixed order, whatever the input order, and the rest follow. A
    // request URI loses the name, method and headers; From and To also lose the port, transport,
    // ttl, maddr and lr; Contact loses lr and method; routing headers lose ttl, method and
    // headers.
    EXPECT_EQ(printed(all, XQSIP_URI_IN_REQ_URI), "sip:b@h:5070;user=ip;transport=tcp;ttl=3;maddr=m;lr;x");
    EXPECT_EQ(printed(all, XQSIP_URI_IN_FROMTO_HDR), "\"Bob\" <sip:b@h;user=ip;x>");
    EXPECT_EQ(printed(all, XQSIP_URI_IN_CONTACT_HDR),
              "\"Bob\" <sip:b@h:5070;user=ip;transport=tcp;ttl=3;maddr=m;x?a=1&b=2>");
    EXPECT_EQ(printed(all, XQSIP_URI_IN_ROUTING_HDR), "\"Bob\" <sip:b@h:5070;user=ip;transport=tcp;maddr=m;lr;x>");
    EXPECT_EQ(printed(all), "\"Bob\" <sip:b@h:5070;user=ip;method=BYE;transport=tcp;ttl=3;maddr=m;lr;x?a=1&b=2>");

    xqsip_cfg().allow_port_in_fromto_hdr = true;
    xqsip_cfg().unescaped_hash_in_user = true;
    EXPECT_EQ(printed(uri("sip:*21#@h:5070"), XQSIP_URI_IN_FROMTO_HDR), "sip:*21#@h:5070");
}

TEST_F(Uris, PrintAsTheSameAddressAndSoDoTheirClones)
{
    // %25 decodes to %, so a%2541 is held as a%41. Printing must escape that % again, or the next
    // reader would get aA.
    const std::pair<const char *, const char *> cases[] = {
        {"sip:a%2541@h;p=%2541?x=%2541", "sip:a%2541@h;p=%2541?x=%2541"},
        {"sip:*21#@h", "sip:*21%23@h"},
        {"sip:null-%00-null@h", "sip:null-%00-null@h"},
        {"sip:user;par=u%40example.net@h", "sip:user;par=u%40example.net@h"},
        {"sip:a:@h\r\n", "sip:a@h"},
        {"sip:h;maddr=[2001:db8::1]", "sip:h;maddr=[2001:db8::1]"},
        {"sip:h;x=\"a@b\"", "sip:h;x=\"a@b\""},
        {"sip:h;x=%22%3e;user=%3e;y=%0d%0a", "sip:h;user=%3e;x=%22%3e;y=%0d%0a"},
        {"  Bob Smith  < sip:b@h >", "\"Bob Smith\" <sip:b@h>"},
        {"\"a: \\\"b\\\" <c>\"<sip:h>", "\"a: \\\"b\\\" <c>\" <sip:h>"},
        {"Bob \"the\" builder\\ <sip:h>", "\"Bob \\\"the\\\" builder\\\\\" <sip:h>"},
        {"\"\" <sip:h>", "<sip:h>"},
        {"TEL:+1-201-555;x=y;phone-context=a.b;isub=%41;ext=12", "tel:+1-201-555;ext=12;isub=A;phone-context=a.b;x=y"},
        {"<http://example.com/a%20b?c=d>", "<http://example.com/a%20b?c=d>"},
    };
    // Printing must also be stable: a clone prints the same, and the expected text, parsed again,
    // prints as itself.
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(printed(uri(text)), expected);
        EXPECT_EQ(printed(xqsip_uri_clone(pool, uri(text))), expected);
        EXPECT_EQ(printed(uri(expected)), expected);
    }
}

TEST_F(Uris, MalformedOnesAreRefused)
{
    // The large ports catch wrapping: 65536 is one past the range, 70616 would become 5080 in 16
    // bits, and 4294972356 would become 5060 in 32. Escaped line breaks are refused in headers,
    // user, maddr and a value that decodes to a quoted string, while y=%0d%0a in the table of
    // printed forms is accepted and stays escaped.
    for (const char *text : {
             "",
             "sip:",
             "sip",
             "sip:@h",
             "sip:a@",
             "sip:h:",
             "sip:h:65536",
             "sip:h:70616",
             "sip:h:4294972356",
             "sip:[::1",
             "sip:[]",
             "sip:[a>b]",
             "sip:h junk",
             "sip:h\r\nX: y",
             "<sip:h",
             "\"Bob <sip:h>",
             "\"Bob\" sip:h",
             "Bob sip:h",
             "\"a\rb\" <sip:h>",
             "sip:h;",
             "sip:h;x=[a\r\nb]",
             "tel:",
             "tel:xyz",
             "urn:",
             "sip:a@h?Replaces=id@host",
             "sip:h?a=%0d%0aVia:x",
             "sip:h?a%0a=b",
             "sip:h?a=%00",
             "sip:h;user=a%0d%0ab",
             "sip:h;maddr=::1%0d%0a",
             "sip:h;x=%22%0d%0a%22",
         })
        EXPECT_EQ(uri(text), nullptr) << text;
}

TEST_F(Uris, OptionsWrapABareUriAndLeaveItsParameters)
{
    EXPECT_EQ(printed(uri("sip:h;x", XQSIP_PARSE_URI_AS_NAMEADDR)), "<sip:h;x>");
    // Without brackets, ;x would belong to the From or To header and not to the URI, so the text
    // is refused.
    EXPECT_EQ(uri("sip:h;x", XQSIP_PARSE_URI_IN_FROM_TO_HDR), nullptr);
    EXPECT_EQ(printed(uri("<sip:h;x>", XQSIP_PARSE_URI_IN_FROM_TO_HDR)), "<sip:h;x>");
}

TEST_F(Uris, ComparisonNamesTheFirstDifference)
{
    // The context hides parts from the comparison as it does from printing: ttl=1 counts in
    // general but not in a routing header. Host and transport ignore case, user and password do
    // not. Telephone numbers are compared without separators, so +1-(2a).3- equals +12A3; 14
    // against 12 gives 2, the distance between their last digits.
    const struct {
        const char *a;
        const char *b;
        int expected;
        xqsip_uri_context context = XQSIP_URI_IN_OTHER;
    } cases[] = {
        {"sip:%61@HOST;transport=TCP;lr;x=A;y", "sip:a@host;transport=tcp;X=a;z?h=1", 0},
        {"sip:a@h", "sips:a@h", XQSIP_ECMPSCHEME},
        {"sip:a@h", "<sip:a@h>", XQSIP_ECMPSCHEME},
        {"sip:a@h", "sip:A@h", XQSIP_ECMPUSER},
        {"sip:a:p@h", "sip:a:P@h", XQSIP_ECMPPASSWD},
        {"sip:h", "sip:g", XQSIP_ECMPHOST},
        {"sip:h", "sip:h:5060", XQSIP_ECMPPORT},
        {"sip:h", "sip:h;transport=udp", XQSIP_ECMPTRANSPORTPRM},
        {"sip:h", "sip:h;ttl=1", XQSIP_ECMPTTLPARAM},
        {"sip:h", "sip:h;ttl=1", 0, XQSIP_URI_IN_ROUTING_HDR},
        {"sip:h", "sip:h;user=phone", XQSIP_ECMPUSERPARAM},
        {"sip:h", "sip:h;method=BYE", XQSIP_ECMPMETHODPARAM},
        {"sip:h", "sip:h;method=BYE", 0, XQSIP_URI_IN_REQ_URI},
        {"sip:h", "sip:h;maddr=m", XQSIP_ECMPMADDRPARAM},
        {"sip:h", "sip:h:1;transport=tcp;ttl=1;maddr=m", 0, XQSIP_URI_IN_FROMTO_HDR},
        {"sip:h;x=1", "sip:h;x=2", XQSIP_ECMPOTHERPARAM},
        {"sip:h?a=1", "sip:h", XQSIP_ECMPHEADERPARAM},
        {"A <sip:h>", "a <sip:h>", -1},
        {"A <sip:h>", "\"A\" <sip:g>", XQSIP_ECMPHOST},
        {"urn:A", "URN:a", 0},
        {"urn:a", "http:a", XQSIP_ECMPSCHEME},
        {"urn:a", "urn:b", -1},
        {"tel:+1-(2a).3-", "tel:+12A3;ext=4", 0},
        {"tel:12", "tel:123", -1},
        {"tel:14", "tel:12", 2},
        {"tel:1", "tel:1;phone-context=a", -1},
        {"tel:1;phone-context=+1-2", "tel:1;phone-context=+12", 0},
        {"tel:1;ext=4", "tel:1", 1},
        {"tel:1;x=1", "tel:1", 1},
        {"tel:1", "tel:1;x=1", -1},
        {"tel:1", "sip:1", -1},
    };
    for (const auto &[a, b, expected, context] : cases)
        EXPECT_EQ(xqsip_uri_cmp(context, uri(a), uri(b)), expected) << a << " and " << b;
}

TEST_F(Uris, PrintingNeedsRoomForTheNul)
{
    const std::string text = "\"A\" <sip:a%20b@[::1]:5060;x?y=z>";
    // The text has 32 characters, so of the sizes 0 to 33 only 33 leaves room for the NUL. The
    // buffer is exactly as large as claimed, which lets AddressSanitizer see a write past its end,
    // and comparing data() with the text reads up to the NUL, so the terminator is checked too.
    for (std::size_t size = 0; size <= text.size() + 1; ++size) {
        std::vector<char> buffer(size, '#');
        const int length = xqsip_uri_print(XQSIP_URI_IN_OTHER, uri(text), buffer);
        if (size > text.size())
            EXPECT_EQ(buffer.data(), text);
        else
            EXPECT_EQ(length, -1) << size;
    }
}

} // namespace
