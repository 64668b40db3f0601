// A small XML tree, for presence documents and command definitions.
//
// It knows no namespaces, entities or CDATA: names, values and text are kept and printed exactly as they stand, so
// whoever puts outside text into a tree must escape it. Searches ignore letter case. A tree has no lock.
#pragma once

#include <xq/list.hpp>
#include <xq/str.hpp>

#include <span>

/// A document with deeper nesting is refused, which bounds the recursion of parsing, printing and cloning.
inline constexpr int XQ_XML_MAX_DEPTH = 64;

struct xq_xml_attr : xq_list_node {
    xq_str name;
    /// Without its quotes.
    xq_str value;
};

struct xq_xml_node : xq_list_node {
    xq_str name;
    xq_list<xq_xml_attr> attributes;
    xq_list<xq_xml_node> children;
    /// The text behind the children.
    xq_str content;
};

/// The root element, or null on a syntax error. The tree's strings point into `text`, which must outlive it.
[[nodiscard]] xq_xml_node *xq_xml_parse(xq_pool *pool, xq_str text);

/// Prints the tree, one element a line, without a NUL; the closing LF is left out when only that does not fit.
/// Returns the length, 0 for a missing argument, or -1 when the buffer is too small.
int xq_xml_print(const xq_xml_node *node, std::span<char> buffer, bool with_declaration);

// These copy their strings into the pool.
[[nodiscard]] xq_xml_node *xq_xml_node_new(xq_pool *pool, xq_str name);
[[nodiscard]] xq_xml_attr *xq_xml_attr_new(xq_pool *pool, xq_str name, xq_str value);
[[nodiscard]] xq_xml_node *xq_xml_clone(xq_pool *pool, const xq_xml_node *node);

// Both append.
void xq_xml_add_node(xq_xml_node *parent, xq_xml_node *child);
void xq_xml_add_attr(xq_xml_node *node, xq_xml_attr *attribute);

/// The first child with the name, or null.
xq_xml_node *xq_xml_find_node(const xq_xml_node *parent, xq_str name);
/// The next such child behind `after`.
xq_xml_node *xq_xml_find_next_node(const xq_xml_node *parent, const xq_xml_node *after, xq_str name);

using xq_xml_match = bool (*)(const xq_xml_node *node, const void *data);

/// The first child that has the name, unless that is empty, and that `match` accepts, unless that is null.
/// Null when there is none, or when neither is given.
xq_xml_node *xq_xml_find(const xq_xml_node *parent, xq_str name, const void *data, xq_xml_match match);

/// The first attribute with the name, or null.
xq_xml_attr *xq_xml_find_attr(const xq_xml_node *node, xq_str name);
/// The first one with both the name and the value.
xq_xml_attr *xq_xml_find_attr(const xq_xml_node *node, xq_str name, xq_str value);
