/*
 * Builds, prints, parses, searches and clones multipart bodies and compares the results with
 * literal text. Input is either a media type and a body text given to split(), or a whole SIP
 * message. parts_of() flattens the parsed parts into one string, so a single expected text covers
 * their types, order and content.
 */
#include "message_test.hpp"

#include <tests/support/log_capture.hpp>
#include <xqsip/message/multipart.hpp>

namespace {

class Multipart : public MessageTest {
protected:
    xqsip_msg_body *split(std::string_view type, std::string_view text)
    {
        return xqsip_multipart_parse(pool, exact(text), header<xqsip_ctype_hdr>("c:" + std::string{type})->media);
    }

    /// Each part as "[type/subtype text]".
    static std::string parts_of(const xqsip_msg_body *body)
    {
        // Null, for a refused text, must read differently from a multipart without parts, such as
        // --b--, which gives an empty string.
        if (!body)
            return "<nothing>";
        xq::text_buffer<500> out;
        for (const xqsip_multipart_part &part : xqsip_multipart_get_data(body)->parts)
            out << '[' << part.body->content_type << ' ' << xqsip_msg_body_get_text(part.body) << ']';
        return std::string{out.str().view()};
    }

    xqsip_multipart_part *add(xqsip_msg_body *body, xq_str type, xq_str subtype, xq_str text)
    {
        xqsip_multipart_part *part = xqsip_multipart_create_part(pool);
        // The body has to be set first, since a part without one is refused. The multipart keeps
        // the part itself, so headers pushed to the returned part later are still printed.
        part->body = xqsip_msg_body_create(pool, type, subtype, text);
        EXPECT_OK(xqsip_multipart_add_part(body, part));
        return part;
    }
};

TEST_F(Multipart, IsBuiltPrintedReadAndSearched)
{
    xqsip_msg *msg = parse("SIP/2.0 200 OK\r\n\r\n");
    msg->body = xqsip_multipart_create(pool, nullptr, "x=z");
    EXPECT_EQ(printed(msg), "<nothing>") << "it has no parts";
    add(msg->body, "application", "sdp", "v=0\r\n")->headers.push_back(header("Content-ID: <1>"));
    add(msg->body, "text", "plain", "");

    const std::string text = printed(msg);
    // The length 158 runs from the CR LF before the first delimiter to the one after --x=z--. The
    // 5 bytes of the first part are v=0 with its own CR LF; the next CR LF belongs to the
    // delimiter. The boundary is quoted because = may not stand in a bare token.
    EXPECT_EQ(text,
              lines({"SIP/2.0 200 OK", "Content-Type: multipart/mixed;boundary=\"x=z\"", "Content-Length:   158", "",
                     "", "--x=z", "Content-ID: <1>", "Content-Type: application/sdp", "Content-Length:     5", "",
                     "v=0", "", "--x=z", "Content-Type: text/plain", "Content-Length:     0", "", "", "--x=z--"}));

    const xqsip_msg_body *body = parse(text)->body;
    EXPECT_EQ(parts_of(body), "[application/sdp v=0\r\n][text/plain ]");
    const xqsip_media_type sdp{.type = "Application", .subtype = "SDP"};
    const xqsip_multipart_part *found = xqsip_multipart_find_part(body, sdp);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(printed(found->headers.front()), "Content-ID: <1>");
    // Passing the last match resumes the search behind it, and there is no second SDP part.
    EXPECT_EQ(xqsip_multipart_find_part(body, sdp, found), nullptr);
    EXPECT_EQ(xqsip_multipart_find_part(found->body, sdp), nullptr);
}

TEST_F(Multipart, TakesOnlyPartsWithBodies)
{
    xqsip_msg_body *body = xqsip_multipart_create(pool);
    EXPECT_EQ(xqsip_multipart_get_data(body)->boundary.size(), 32U);
    EXPECT_EQ(xqsip_multipart_add_part(body, xqsip_multipart_create_part(pool)), XQ_EINVAL);
    xqsip_multipart_part *part = add(body, "a", "b", "c");
    EXPECT_EQ(xqsip_multipart_add_part(part->body, xqsip_multipart_clone_part(pool, part)), XQ_EINVAL);
}

TEST_F(Multipart, OddAndBrokenTexts)
{
    const char *mixed = "multipart/mixed;BOUNDARY=b";
    const struct {
        const char *type;
        const char *text;
        const char *parts;
    } cases[] = {
        {mixed, "preamble\n--b \t\n\n one\n--b\nc: a/a\nbad\nc: a/b\n\ntwo\n--b--epilogue",
         "[text/plain  one][a/b two]"},
        {mixed, "--b\r\n--b\n\n--b\r\nc: a/b\r\n--b--", "[text/plain ][text/plain ][a/b ]"},
        {mixed, "--b--", ""},
        {"multipart/Digest;boundary=\"b\"", "--b\r\n\r\nx\r\n--b--", "[message/rfc822 x]"},
        {"multipart/mixed", "a--no\n--abc\r\n\r\nx\r\n--abc--", "[text/plain x]"},
        {"multipart/mixed", "a--b", "<nothing>"},
        {"multipart/mixed", "\n--", "<nothing>"},
        {mixed, "no delimiter", "<nothing>"},
        {mixed, "--b", "<nothing>"},
        {mixed, "--b-", "<nothing>"},
        {mixed, "--b  ", "<nothing>"},
        {mixed, "--b\r", "<nothing>"},
        {mixed, "--bx\r\n\r\nx\r\n--b--", "<nothing>"},
        {mixed, "--b\r\n\r\nnever closed", "<nothing>"},
        {mixed, "--b\r\n\r\nx\r\n--b", "<nothing>"},
    };
    const xq::test::log_capture log;
    for (const auto &[type, text, parts] : cases)
        EXPECT_EQ(parts_of(split(type, text)), parts) << text;
    // Three rows give no boundary parameter, so the parser warns and looks for a delimiter at the
    // start of a line: a--no is passed over and abc is found. The texts a--b and a lone -- yield
    // none, hence two errors.
    EXPECT_EQ(log.count("Warning: boundary parameter not found"), 3U);
    EXPECT_EQ(log.count("Error: multipart boundary not specified"), 2U);
}

TEST_F(Multipart, NestingCostsNoStack)
{
    constexpr int depth = 50'000;
    // The x ends the number, so no boundary begins another: 1 would begin 12, but 1x does not
    // begin 12x.
    const auto boundary = [](int level) { return std::to_string(level) + 'x'; };
    std::string text = "SIP/2.0 200 OK\r\n";
    for (int level = 0; level < depth; ++level)
        text += "c: multipart/mixed;boundary=" + boundary(level) + "\r\n\r\n--" + boundary(level) + "\r\n";
    for (int level = depth - 1; level >= 0; --level)
        text += "\r\n--" + boundary(level) + "--";

    // Parsing or cloning with one call per level would need 50,000 nested calls here. The level 1
    // body is then parsed again from the clone's text and type.
    const xqsip_msg *clone = xqsip_msg_clone(pool, parse(text));
    const xqsip_msg_body *inner = xqsip_multipart_get_data(clone->body)->parts.front()->body;
    EXPECT_NE(xqsip_multipart_parse(pool, xqsip_msg_body_get_text(inner), inner->content_type), nullptr);
}

} // namespace
