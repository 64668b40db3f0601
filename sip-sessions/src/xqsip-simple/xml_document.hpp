// Between plain text and the XML trees of this library's bodies.
//
// The XML library keeps and prints text exactly as it stands, so escaping happens here, once: whatever goes into a tree
// through these functions is escaped, and whatever comes out of one is unescaped.
#pragma once

#include <xqlib-util/xml.hpp>
#include <xqsip/message/body.hpp>

namespace xqsip::xml {

/// Parses a copy of the text, so that the tree refers to the pool only. Null for what is no XML.
[[nodiscard]] xq_xml_node *parse(xq_pool *pool, xq_str text);

/// A body of type application/`subtype` that prints the tree. The subtype is not copied.
[[nodiscard]] xqsip_msg_body *create_body(xq_pool *pool, xq_str subtype, const xq_xml_node *root);

/// Appends an element, with text unless that is empty, and returns it.
xq_xml_node *add_element(xq_pool *pool, xq_xml_node *parent, xq_str name, xq_str text = {});
void set_text(xq_pool *pool, xq_xml_node *node, xq_str text);
/// Adds the attribute or replaces its value, which is not empty.
void set_attribute(xq_pool *pool, xq_xml_node *node, xq_str name, xq_str value);

// A null node stands for an absent element, which has no children, text or attributes, so look-ups can be chained.

xq_xml_node *child(const xq_xml_node *node, xq_str name);
/// The first child whose name ends so, in any letter case: there are no namespaces to resolve a prefix by.
xq_xml_node *child_with_suffix(const xq_xml_node *node, xq_str suffix);
bool name_ends_with(const xq_xml_node *node, xq_str suffix);

/// In the tree, or in the pool when there was something to unescape.
xq_str text(xq_pool *pool, const xq_xml_node *node);
xq_str attribute(xq_pool *pool, const xq_xml_node *node, xq_str name);
/// Whether the text is that word, whatever its letter case and the white space around it.
bool text_is(const xq_xml_node *node, xq_str word);

/// "xq" and a unique string: an XML id must not start with a digit.
[[nodiscard]] xq_str create_id(xq_pool *pool);

} // namespace xqsip::xml
