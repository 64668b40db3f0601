/*
 * Tests parsing, printing, searching and cloning XML trees. parse() builds the nodes in the
 * runtime's pool, so no test frees them, and print() turns a tree back into text that can be
 * compared. Malformed or too deeply nested input must give a null root, and a buffer that is too
 * small must give -1.
 */
#include <xqlib-util/xml.hpp>

#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>

#include <vector>

namespace {

using namespace std::literals;

struct Xml : testing::Test {
    xq::test::runtime runtime;

    xq_xml_node *parse(xq_str text) { return xq_xml_parse(runtime.pool(), text); }
};

std::string print(const xq_xml_node *node, bool with_declaration = false)
{
    // The output has to fit into 10000 characters. A result of -1 would become a huge size, and
    // resize() would throw.
    std::string text(10000, '\0');
    text.resize(xq_xml_print(node, text, with_declaration));
    return text;
}

std::string nested(int depth)
{
    // The first half of the rounds opens and the second half closes: a depth of 2 gives
    // "<a><a></a></a>".
    std::string text;
    for (int i = 0; i < 2 * depth; ++i)
        text += i < depth ? "<a>" : "</a>";
    return text;
}

TEST_F(Xml, ParsesAndPrintsAgain)
{
    // Each input stands beside its printed form. Declarations and comments are lost, white space
    // before text is dropped but kept after it, entities stay as written, and a closing tag may
    // differ in case.
    const std::pair<xq_str, xq_str> cases[] = {
        {"<?xml version='1.0' a?b ?>\r\n<!-- note -->\r\n<a/>", "<a/>\n"},
        {"<a x = '1' y=\"2\" flag></A >", "<a x=\"1\" y=\"2\" flag/>\n"},
        {"<a flag/>", "<a flag/>\n"},
        {"<a>  1 &lt; 2 </a>", "<a>1 &lt; 2 </a>\n"},
        {"<a><!-- note --><b><c>x</c></b>\n\n<d\n/>tail</a>", "<a>\n <b>\n  <c>x</c>\n </b>\n <d/>tail\n</a>\n"},
        // A comment ends only at "-->", and may stand anywhere among the children.
        {"<!-- a > b --><!DOCTYPE a><a/>", "<a/>\n"},
        {"<a><!-- <b/> -> --></a>", "<a/>\n"},
        {"<a><b/><!-- last --></a>", "<a>\n <b/>\n</a>\n"},
        {"<a><!-- x --><!----><b/><!-- y -->text <!-- z --></a>", "<a>\n <b/>text \n</a>\n"},
    };
    for (const auto &[input, output] : cases)
        EXPECT_EQ(print(parse(input)), output);
    EXPECT_EQ(print(parse("<a/>"), true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n");
}

TEST_F(Xml, RefusesMalformedDocuments)
{
    // Text may follow child elements but not precede them. The sv suffix keeps the characters
    // after an embedded zero.
    const xq_str cases[] = {
        "",        "text",      "<a>text<b/></a>", "<a x=1/>",      "<a ='1'/>",    "<>x</>",
        "<a x='1", "<a \0/>"sv, "<a x\0='1'/>"sv,  "<a>x\0y</a>"sv, "<?\0?><a/>"sv, "<!-- only -->",
    };
    for (const xq_str input : cases)
        EXPECT_EQ(parse(input), nullptr) << input.view();
    // Comments left open; "<!-->" does not close itself.
    for (const xq_str input : {"<!--><a/>"sv, "<a><!-- open </a>"sv, "<a><!--\0--></a>"sv})
        EXPECT_EQ(parse(input), nullptr) << input.view();

    // Every proper prefix, the empty one included, lacks at least the final ">" and must be
    // refused.
    const xq_str whole = "<?x?><!x><a b='c'><d/>e</a>";
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(parse(whole.substr(0, length)), nullptr) << length;

    const xq::test::log_capture log;
    EXPECT_EQ(parse("<a>\n</b>"), nullptr);
    EXPECT_TRUE(log.contains("Syntax error parsing XML in line 2 column 3"));
}

TEST_F(Xml, NoInputExhaustsTheStack)
{
    EXPECT_NE(parse(nested(XQ_XML_MAX_DEPTH)), nullptr);
    EXPECT_EQ(parse(nested(XQ_XML_MAX_DEPTH + 1)), nullptr);
    // Far beyond the limit, where a parser that recursed once per level without a check would run
    // out of stack.
    EXPECT_EQ(parse(nested(200'000)), nullptr);

    std::string comments;
    for (int i = 0; i < 200'000; ++i)
        comments += "<!x><?x?>";
    // 400,000 items before the root are legal, so they have to be skipped without the stack
    // growing for each.
    EXPECT_NE(parse(comments + "<a/>"), nullptr);
}

TEST_F(Xml, PrintingStaysInsideTheBuffer)
{
    for (const xq_str document : {"<a long='attribute'/>", "<a><b x='1'/><c>text</c></a>"}) {
        for (const bool with_declaration : {false, true}) {
            const xq_xml_node *root = parse(document);
            // The final line feed is left out if there is no room for it. The first document
            // prints as 21 characters plus line feed, so a buffer of 21 succeeds and one of 20
            // gives -1.
            const std::size_t without_line_feed = print(root, with_declaration).size() - 1;
            for (std::size_t size = 1; size <= without_line_feed; ++size) {
                std::vector<char> buffer(size);
                EXPECT_EQ(xq_xml_print(root, buffer, with_declaration),
                          size < without_line_feed ? -1 : static_cast<int>(size));
            }
        }
    }
}

TEST_F(Xml, SearchesIgnoreLetterCase)
{
    const xq_xml_node *root = parse("<r k='one' K='Two'><t>1</t><u>2</u><T>2</T></r>");
    const xq_xml_node *first = xq_xml_find_node(root, "T");
    // The search resumes behind first, so it passes over u and finds T.
    const xq_xml_node *second = xq_xml_find_next_node(root, first, "t");
    EXPECT_EQ(first->content, "1");
    EXPECT_EQ(second->name, "T");
    EXPECT_EQ(xq_xml_find_next_node(root, second, "t"), nullptr);

    const xq_xml_match has_content = [](const xq_xml_node *node, const void *text) {
        return node->content == static_cast<const char *>(text);
    };
    EXPECT_EQ(xq_xml_find(root, {}, "2", has_content)->name, "u");
    // The name rules out u and the content rules out the first t, so both conditions have to hold.
    EXPECT_EQ(xq_xml_find(root, "t", "2", has_content), second);
    // With neither a name nor a predicate nothing matches, rather than everything.
    EXPECT_EQ(xq_xml_find(root, {}, nullptr, nullptr), nullptr);

    EXPECT_EQ(xq_xml_find_attr(root, "K")->value, "one");
    // The value is compared without regard to case too, which leads past k='one' to K='Two'.
    EXPECT_EQ(xq_xml_find_attr(root, "k", "two")->value, "Two");
    EXPECT_EQ(xq_xml_find_attr(root, "k", "three"), nullptr);
}

TEST_F(Xml, ACloneOutlivesTheParsedText)
{
    std::string text = "<a x='1' y='2'><b>text</b><c/></a>";
    const xq_xml_node *root = parse(text);
    const std::string before = print(root);
    const xq_xml_node *copy = xq_xml_clone(runtime.pool(), root);
    // Overwrites the source after cloning; a copy that still pointed into it would print "#"
    // characters.
    std::fill(text.begin(), text.end(), '#');
    EXPECT_EQ(print(copy), before);
}

} // namespace
