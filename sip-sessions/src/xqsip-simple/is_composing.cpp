/*
 * Writes and reads typing notices as XML. Values become an element tree, from which a message body
 * can be made, and received text is parsed into a tree whose elements fill the outputs the caller
 * asked for. Everything is allocated from the caller's pool, and no state is kept between calls.
 */
#include <xqsip-simple/is_composing.hpp>

#include <xqlib-util/errors.hpp>
#include <xqsip-simple/xml_document.hpp>
#include <xqsip/message/grammar.hpp>

namespace xml = xqsip::xml;

namespace {

// In seconds.
constexpr int min_refresh = 2;
constexpr int max_refresh = 3600;

template <class Value>
void give(Value *output, Value value)
{
    if (output)
        *output = value;
}

} // namespace

xq_xml_node *xqsip_iscomposing_create_xml(xq_pool *pool, bool is_active, xq_str content_type, int refresh)
{
    xq_xml_node *root = xq_xml_node_new(pool, "isComposing");
    xml::set_attribute(pool, root, "xmlns", "urn:ietf:params:xml:ns:im-iscomposing");
    xml::set_attribute(pool, root, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    xml::set_attribute(pool, root, "xsi:schemaLocation", "urn:ietf:params:xml:ns:im-composing iscomposing.xsd");

    xml::add_element(pool, root, "state", is_active ? "active" : "idle");
    if (!content_type.empty())
        xml::add_element(pool, root, "contenttype", content_type);
    // A value out of range is left out without an error: 60 is written while active, but 1, 3601
    // and the default of -1 are not.
    if (is_active && refresh >= min_refresh && refresh <= max_refresh) {
        // The range check leaves at most four digits, which fit here.
        xq::text_buffer<8> digits;
        xml::add_element(pool, root, "refresh", (digits << refresh).str());
    }
    return root;
}

xqsip_msg_body *xqsip_iscomposing_create_body(xq_pool *pool, bool is_active, xq_str content_type, int refresh)
{
    const xq_xml_node *root = xqsip_iscomposing_create_xml(pool, is_active, content_type, refresh);
    return xml::create_body(pool, XQSIP_ISCOMPOSING_SUBTYPE, root);
}

xq_status xqsip_iscomposing_parse(xq_pool *pool, xq_str text, bool *is_active, xq_str *last_active,
                                  xq_str *content_type, int *refresh)
{
    // Cleared first, so that these three are defined even when parsing fails. The refresh output
    // is not, so a caller can store its own default there beforehand.
    give(is_active, false);
    give(last_active, {});
    give(content_type, {});

    const xq_xml_node *root = xml::parse(pool, text);
    if (!root)
        return XQLIB_UTIL_EINXML;
    const xq_xml_node *state = xml::child(root, "state");
    // A missing state is an error only for a caller that wants it. The root's name is compared
    // without regard to case.
    if (!xq::iequals(root->name, "isComposing") || (is_active != nullptr && !state))
        return XQSIP_SIMPLE_EBAD_ISCOMPOSING;

    give(is_active, xml::text_is(state, "active"));
    give(last_active, xml::text(pool, xml::child(root, "lastactive")));
    give(content_type, xml::text(pool, xml::child(root, "contenttype")));
    if (const xq_xml_node *interval = xml::child(root, "refresh"))
        give(refresh, xqsip_to_interval(interval->content));
    return XQ_SUCCESS;
}
