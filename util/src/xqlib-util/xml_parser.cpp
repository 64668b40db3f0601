#include <xqlib-util/xml.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqlib-util/scanner.hpp>

namespace {

constexpr int syntax_error_id = 12;

constexpr xq_str element_name_stops = " \t\r\n/>";
constexpr xq_str attribute_name_stops = " \t\r\n/>=";
constexpr xq_str quotes = "\"'";

void throw_syntax_error(xq_scanner *)
{
    xq_exception_throw(syntax_error_id);
}

bool looking_at(const xq_scanner *scanner, std::string_view text)
{
    return scanner->rest().view().starts_with(text);
}

void skip_past(xq_scanner *scanner, std::string_view terminator)
{
    while (!looking_at(scanner, terminator))
        xq_scan_get_char(scanner);
    xq_scan_advance_n(scanner, terminator.size(), true);
}

/// A comment ends only at "-->" (XML 1.0 section 2.5), so it may hold ">"; the
/// search starts behind "<!--", so "<!-->" does not close itself.
void skip_declarations_and_comments(xq_scanner *scanner)
{
    while (looking_at(scanner, "<?") || looking_at(scanner, "<!")) {
        if (looking_at(scanner, "<!--")) {
            xq_scan_advance_n(scanner, 4, false);
            skip_past(scanner, "-->");
        } else {
            skip_past(scanner, looking_at(scanner, "<?") ? "?>" : ">");
        }
    }
}

/// Children, and comments among them or before the end tag; a comment is not
/// a child, so one that stands last must not be parsed as an element.
bool at_child(xq_scanner *scanner)
{
    skip_declarations_and_comments(scanner);
    return looking_at(scanner, "<") && !looking_at(scanner, "</");
}

/// Never empty, so a loop that reads names always advances.
xq_str parse_name(xq_scanner *scanner, xq_str stops)
{
    const xq_str name = xq_scan_get_until_chr(scanner, stops);
    if (name.empty())
        xq_scan_syntax_error(scanner);
    return name;
}

xq_xml_attr *parse_attribute(xq_scanner *scanner, xq_pool *pool)
{
    auto *attribute = xq::pool_new<xq_xml_attr>(pool);
    attribute->name = parse_name(scanner, attribute_name_stops);
    if (xq_scan_accept(scanner, '=')) {
        const xq_str quoted = xq_scan_get_quotes(scanner, quotes, quotes);
        attribute->value = quoted.substr(1, quoted.size() - 2);
    }
    return attribute;
}

void parse_end_tag(xq_scanner *scanner, xq_str name)
{
    xq_scan_expect(scanner, '<');
    xq_scan_expect(scanner, '/');
    if (!xq::iequals(parse_name(scanner, element_name_stops), name))
        xq_scan_syntax_error(scanner);
    xq_scan_expect(scanner, '>');
}

xq_xml_node *parse_element(xq_scanner *scanner, xq_pool *pool, int depth)
{
    if (depth > XQ_XML_MAX_DEPTH)
        xq_scan_syntax_error(scanner);

    skip_declarations_and_comments(scanner);
    xq_scan_expect(scanner, '<');
    auto *node = xq::pool_new<xq_xml_node>(pool);
    node->name = parse_name(scanner, element_name_stops);
    while (scanner->current() != '>' && scanner->current() != '/')
        xq_xml_add_attr(node, parse_attribute(scanner, pool));

    const bool is_empty_element = xq_scan_accept(scanner, '/');
    xq_scan_expect(scanner, '>');
    if (is_empty_element)
        return node;

    while (at_child(scanner))
        xq_xml_add_node(node, parse_element(scanner, pool, depth + 1));
    node->content = xq_scan_get_until_ch(scanner, '<');
    skip_declarations_and_comments(scanner);
    parse_end_tag(scanner, node->name);
    return node;
}

} // namespace

xq_xml_node *xq_xml_parse(xq_pool *pool, xq_str text)
{
    if (!pool || text.empty())
        return nullptr;

    xq_scanner scanner;
    xq_scan_init(&scanner, text, XQ_SCAN_AUTOSKIP_WS | XQ_SCAN_AUTOSKIP_NEWLINE, throw_syntax_error);
    try {
        return parse_element(&scanner, pool, 1);
    } catch (const xq_exception &) {
        XQ_LOG(4, "xml", "Syntax error parsing XML in line %d column %d", scanner.line, scanner.column() - 1);
        return nullptr;
    }
}
