/*
 * Checks that presence documents and typing notices survive writing and reading, and that
 * malformed text gets the status meant for it. Some tests write a body through the fixture, which
 * prints it only after its source pool is gone, and parse the text back into the fixture's
 * `status`; others hand the parsers raw text or edit a PIDF tree. Each parse works on the same
 * `status`, so its checks have to come before the next parse.
 */
#include <tests/support/runtime.hpp>
#include <xq/time.hpp>
#include <xqlib-util/errors.hpp>
#include <xqsip-simple/is_composing.hpp>
#include <xqsip-simple/pidf.hpp>
#include <xqsip-simple/presence_document.hpp>

#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

class Documents : public testing::Test {
protected:
    /// Prints a clone, whose source is gone.
    template <class Create>
    std::string printed(Create create)
    {
        xq::owned_pool source{xq_pool_create(runtime.factory(), "source", 512, 512)};
        const xqsip_msg_body *body = xqsip_msg_body_clone(pool, create(source.get()));
        // A clone that still pointed into the source would now read freed memory while it prints.
        source.reset();

        std::string text(4000, '\0');
        // print_body returns the length used, and the zero-filled rest of the 4000 bytes is cut
        // off. A negative result would become a huge size, and resize() would throw.
        text.resize(static_cast<std::size_t>(body->print_body(body, text)));
        return text;
    }

    std::string written(decltype(xqsip_pres_create_pidf) create, const xqsip_pres_status &given, xq_str entity)
    {
        return printed([&](xq_pool *source) {
            xqsip_msg_body *body = nullptr;
            EXPECT_OK(create(source, given, entity, &body));
            return body;
        });
    }

    std::string typing(bool is_active, xq_str content_type, int refresh)
    {
        return printed(
            [=](xq_pool *source) { return xqsip_iscomposing_create_body(source, is_active, content_type, refresh); });
    }

    xq::test::runtime runtime;
    xq_pool *pool = runtime.pool();
    xqsip_pres_status status;
};

// The second tuple is given empty: it gets a generated id of "xq" and 32 hex digits, is closed,
// and has neither contact nor note. The first one's note appears twice, in its tuple and in the
// person element.
TEST_F(Documents, PidfHasItsElementsInOrderAndReadsBack)
{
    const xqsip_pres_info first{
        .basic_open = true,
        .rpid = {.activity = XQSIP_RPID_ACTIVITY_BUSY, .note = "Lunch"},
        .id = "t1",
        .contact = "sip:a@h",
    };
    const std::string text = written(xqsip_pres_create_pidf, {{first, {}}}, "sip:a@example.com");

    const std::string stamp = "  <timestamp>[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z</timestamp>\n";
    EXPECT_THAT(text,
                MatchesRegex("<\\?xml [^>]*>\n"
                             "<presence entity=\"sip:a@example.com\" xmlns=\"urn:ietf:params:xml:ns:pidf\""
                             " xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\""
                             " xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\">\n"
                             " <tuple id=\"t1\">\n  <status>\n   <basic>open</basic>\n  </status>\n"
                             "  <contact>sip:a@h</contact>\n" +
                             stamp +
                             "  <note>Lunch</note>\n </tuple>\n"
                             " <tuple id=\"xq[0-9a-f]{32}\">\n  <status>\n   <basic>closed</basic>\n  </status>\n" +
                             stamp +
                             " </tuple>\n <dm:person id=\"xq[0-9a-f]{32}\">\n"
                             "  <rpid:activities>\n   <rpid:busy/>\n  </rpid:activities>\n"
                             "  <dm:note>Lunch</dm:note>\n </dm:person>\n</presence>\n"));

    ASSERT_OK(xqsip_pres_parse_pidf(std::string{text}, pool, &status));
    ASSERT_EQ(status.info.size(), 2U);
    EXPECT_TRUE(status.info[0].basic_open);
    EXPECT_EQ(status.info[0].id, "t1");
    EXPECT_EQ(status.info[0].contact, "sip:a@h");
    EXPECT_EQ(status.info[0].rpid.activity, XQSIP_RPID_ACTIVITY_BUSY);
    EXPECT_EQ(status.info[0].rpid.note, "Lunch");
    EXPECT_EQ(status.info[0].tuple_node->name, "tuple");
    EXPECT_FALSE(status.info[1].basic_open);

    // Without an activity or a note, neither the rpid namespace nor any rpid element is written.
    EXPECT_THAT(written(xqsip_pres_create_pidf, {{{.id = "t"}}}, "sip:h"), Not(HasSubstr("rpid")));
}

TEST_F(Documents, TheTimestampIsInUtc)
{
    // A POSIX zone has its sign reversed, so this is 11 hours ahead of UTC: at 05:00 UTC, local
    // time would give "T16:" and fail.
    setenv("TZ", "FAR-11", 1);
    tzset();
    const auto hour_now = [] {
        xq::text_buffer<8> text;
        return std::string{text.printf("T%02d:", xq_time_decode(xq_time_get_utc()).hour).str().view()};
    };
    const std::string before = hour_now();
    const std::string text = written(xqsip_pres_create_pidf, {{{.id = "t"}}}, "sip:h");
    // The hour may turn while the document is written, so the hour before and the hour after are
    // both accepted.
    EXPECT_THAT(text, testing::AnyOf(HasSubstr(before), HasSubstr(hour_now())));
}

TEST_F(Documents, AnyTextIsEscapedOnceAndReadsBack)
{
    // `read` differs from `plain` only where a character cannot be kept. NUL and escape each
    // become one U+FFFD, and so does each byte of broken UTF-8: the last row has one bad byte
    // before the "t" and seven after it. The NUL row gives its length, as the text would otherwise
    // end at the NUL.
    const struct {
        std::string plain;
        std::string escaped;
        std::string read = plain;
    } cases[] = {
        {"</note><x a=\"1\">&amp;']]>", "&lt;/note&gt;&lt;x a=&quot;1&quot;&gt;&amp;amp;']]&gt;"},
        {" two\r\nlines\t\\", "&#32;two&#13;&#10;lines&#9;&#92;"},
        {"é€😀", "é€😀"},
        {std::string{"a\0\x1b", 3}, "a��", "a��"},
        {"\xe9t\xc0\xaf\xed\xa0\x80\xe2\x82", "�t�������", "�t�������"},
    };
    for (const auto &[plain, escaped, read] : cases) {
        const xqsip_pres_status given{{{.rpid = {.id = plain, .note = plain}, .id = plain, .contact = plain}}};
        const std::string pidf = written(xqsip_pres_create_pidf, given, plain);
        EXPECT_THAT(pidf, HasSubstr("entity=\"" + escaped + "\" "));
        EXPECT_THAT(pidf, HasSubstr("<note>" + escaped + "</note>"));
        ASSERT_OK(xqsip_pres_parse_pidf(pidf, pool, &status));
        const xqsip_pres_info &info = status.info.front();
        for (const xq_str text : {info.id, info.contact, info.rpid.id, info.rpid.note})
            EXPECT_EQ(text, read);

        ASSERT_OK(xqsip_pres_parse_xpidf(written(xqsip_pres_create_xpidf, given, plain), pool, &status));
        // The XPIDF writer adds this parameter to the entity, and the reader leaves it in the
        // contact.
        EXPECT_EQ(status.info.front().contact, read + ";method=SUBSCRIBE");

        xq_str content_type;
        ASSERT_OK(xqsip_iscomposing_parse(pool, typing(true, plain, 0), nullptr, nullptr, &content_type));
        EXPECT_EQ(content_type, read);
    }
}

// Elements are found whatever their prefix, and even as <BUSY/>. The first activity decides, so
// meal before busy gives UNKNOWN. A note inside the activities wins over the person's, which wins
// over the tuple's: "a" over "p", and "p" over "t". Unknown or broken references such as "&nbsp;"
// and "&#0;" stay as they are.
TEST_F(Documents, RpidIsFoundUnderAnyPrefix)
{
    const struct {
        std::string tuple;
        std::string person;
        xqsip_rpid_activity activity;
        const char *note;
    } cases[] = {
        {"", "", XQSIP_RPID_ACTIVITY_UNKNOWN, ""},
        {"<note>&#x20AC;&#233;&apos;&nbsp;&#0;&#</note>", "", XQSIP_RPID_ACTIVITY_UNKNOWN, "€é'&nbsp;&#0;&#"},
        {"<note>t</note>", "<person><activities><BUSY/></activities></person>", XQSIP_RPID_ACTIVITY_BUSY, "t"},
        {"<note>t</note>", "<x:person><x:activities><x:meal/><x:busy/></x:activities><x:note>p</x:note></x:person>",
         XQSIP_RPID_ACTIVITY_UNKNOWN, "p"},
        {"", "<x:person id><r:activities><r:note>a</r:note><r:away/></r:activities><x:note>p</x:note></x:person>",
         XQSIP_RPID_ACTIVITY_AWAY, "a"},
    };
    for (const auto &[tuple, person, activity, note] : cases) {
        ASSERT_OK(xqsip_pres_parse_pidf("<p:presence><tuple>" + tuple + "</tuple>" + person + "</p:presence>", pool,
                                        &status));
        EXPECT_EQ(status.info.front().rpid.activity, activity) << person;
        EXPECT_EQ(status.info.front().rpid.note, note) << person;
    }
}

TEST_F(Documents, OnlyEightTuplesAreRead)
{
    std::string text = "<presence>";
    for (int i = 0; i < 10; ++i)
        text += "<tuple><status><basic>\n  open\n</basic></status></tuple>";
    ASSERT_OK(xqsip_pres_parse_pidf(text + "</presence>", pool, &status));
    EXPECT_EQ(status.info.size(), 8U);
    EXPECT_TRUE(status.info.back().basic_open);
}

TEST_F(Documents, XpidfCarriesTheFirstTuplesState)
{
    ASSERT_OK(
        xqsip_pres_parse_xpidf(written(xqsip_pres_create_xpidf, {{{.basic_open = true}}}, "sip:h"), pool, &status));
    EXPECT_TRUE(status.info.front().basic_open);
    ASSERT_OK(xqsip_pres_parse_xpidf(written(xqsip_pres_create_xpidf, {}, "sip:h"), pool, &status));
    EXPECT_FALSE(status.info.front().basic_open);
}

TEST_F(Documents, MalformedOnesGetTheirStatusAndLeaveNoTuples)
{
    for (const char *text : {"", "open", "<presence>", "<presences/>", "<presence><tuple></presence>"}) {
        // Leaves one tuple in the list, so that an empty list shows that the failed parse cleared
        // it.
        status.info.resize(1);
        EXPECT_EQ(xqsip_pres_parse_pidf(text, pool, &status), XQSIP_SIMPLE_EBAD_PIDF) << text;
        EXPECT_TRUE(status.info.empty());
    }

    const std::string xpidf = "<presence><presentity uri='u'/><atom id='1'><address uri='u'><status status='open'/>"
                              "</address></atom></presence>";
    // The whole text has to pass first, so that each failure below is due to the piece removed.
    EXPECT_OK(xqsip_pres_parse_xpidf(xpidf, pool, &status));
    for (const std::string_view needed : {"<presentity uri='u'/>", " id='1'", " uri='u'", " status='open'", ">"}) {
        // rfind() takes the last match: " uri='u'" goes from the address, not the presentity, and
        // ">" is the end of the closing tag.
        const std::string text = std::string{xpidf}.erase(xpidf.rfind(needed), needed.size());
        EXPECT_EQ(xqsip_pres_parse_xpidf(text, pool, &status), XQSIP_SIMPLE_EBAD_XPIDF) << text;
    }
}

TEST_F(Documents, APidfTreeCanBeEdited)
{
    xq_xml_node *presence = xqsip_pidf_create(pool, "sip:h");
    xqsip_pidf_add_tuple(pool, presence, "a");
    xq_xml_node *tuple = xqsip_pidf_add_tuple(pool, presence, "b&");
    EXPECT_EQ(xqsip_pidf_find_tuple(pool, presence, "b&"), tuple);
    xqsip_pidf_remove_tuple(xqsip_pidf_find_tuple(pool, presence, "a"));
    EXPECT_EQ(xqsip_pidf_next_tuple(presence), tuple);

    EXPECT_EQ(xqsip_pidf_tuple_get_timestamp(pool, tuple), "");
    // Set before there is a contact, and still there after the contact is set.
    xqsip_pidf_tuple_set_contact_priority(pool, tuple, "0.5");
    xqsip_pidf_tuple_set_contact(pool, tuple, "sip:c");
    EXPECT_EQ(xqsip_pidf_tuple_get_contact_priority(pool, tuple), "0.5");

    const xq_xml_node *first_note = xqsip_pidf_add_note(pool, presence, "one");
    xqsip_pidf_add_note(pool, presence, "<two>");
    EXPECT_EQ(xqsip_pidf_note_get_text(pool, xqsip_pidf_next_note(presence, first_note)), "<two>");
}

// -7 lies outside the range and shows that the interval was not written. The limits are inclusive:
// 2 and 3600 are read back, 1 and 3601 are not, and neither is 60 once inactive.
TEST_F(Documents, ATypingNoticeHasARefreshOnlyWhileActiveAndInRange)
{
    const struct {
        bool is_active;
        int refresh;
        int read;
    } cases[] = {{true, 60, 60}, {true, 2, 2}, {true, 3600, 3600}, {true, 1, -7}, {true, 3601, -7}, {false, 60, -7}};
    for (const auto &[is_active, refresh, read] : cases) {
        bool active = !is_active;
        int interval = -7;
        ASSERT_OK(xqsip_iscomposing_parse(pool, typing(is_active, {}, refresh), &active, nullptr, nullptr, &interval));
        EXPECT_EQ(active, is_active);
        EXPECT_EQ(interval, read);
    }
}

TEST_F(Documents, ATypingNoticeNeedsItsRootAndItsState)
{
    bool active = true;
    xq_str last_active;
    const xq_str stateless = "<ISCOMPOSING><lastactive>noon</lastactive></ISCOMPOSING>";
    EXPECT_EQ(xqsip_iscomposing_parse(pool, "typing", &active), XQLIB_UTIL_EINXML);
    // Even text that is no XML resets the flag from true to false.
    EXPECT_FALSE(active);
    EXPECT_EQ(xqsip_iscomposing_parse(pool, "<x><state>active</state></x>", &active), XQSIP_SIMPLE_EBAD_ISCOMPOSING);
    EXPECT_EQ(xqsip_iscomposing_parse(pool, stateless, &active), XQSIP_SIMPLE_EBAD_ISCOMPOSING);
    // The state is required only if the caller asks for it: with null in its place the same text
    // is accepted, and "noon" is handed on as it stands.
    EXPECT_OK(xqsip_iscomposing_parse(pool, stateless, nullptr, &last_active));
    EXPECT_EQ(last_active, "noon");
}

} // namespace
