// A PIDF document (RFC 3863) element by element. presence_document.hpp makes and reads whole ones.
//
// Texts are plain on this side and escaped in the tree. Setters copy into the pool; a getter gives the empty string for
// what is absent, and uses the pool only to unescape.
#pragma once

#include <xqlib-util/xml.hpp>

/// The root element.
[[nodiscard]] xq_xml_node *xqsip_pidf_create(xq_pool *pool, xq_str entity);

/// A tuple in no document, whose status is closed.
[[nodiscard]] xq_xml_node *xqsip_pidf_tuple_create(xq_pool *pool, xq_str id);
/// Appends such a tuple and returns it.
xq_xml_node *xqsip_pidf_add_tuple(xq_pool *pool, xq_xml_node *presence, xq_str id);
/// The first tuple behind `after` (null: from the start), or null.
xq_xml_node *xqsip_pidf_next_tuple(const xq_xml_node *presence, const xq_xml_node *after = nullptr);
xq_xml_node *xqsip_pidf_find_tuple(xq_pool *pool, const xq_xml_node *presence, xq_str id);
void xqsip_pidf_remove_tuple(xq_xml_node *tuple);

// The parent of a note is the root or a tuple.
xq_xml_node *xqsip_pidf_add_note(xq_pool *pool, xq_xml_node *parent, xq_str text);
xq_xml_node *xqsip_pidf_next_note(const xq_xml_node *parent, const xq_xml_node *after = nullptr);
xq_str xqsip_pidf_note_get_text(xq_pool *pool, const xq_xml_node *note);

xq_str xqsip_pidf_tuple_get_id(xq_pool *pool, const xq_xml_node *tuple);
void xqsip_pidf_tuple_set_id(xq_pool *pool, xq_xml_node *tuple, xq_str id);

xq_str xqsip_pidf_tuple_get_contact(xq_pool *pool, const xq_xml_node *tuple);
void xqsip_pidf_tuple_set_contact(xq_pool *pool, xq_xml_node *tuple, xq_str contact);

xq_str xqsip_pidf_tuple_get_contact_priority(xq_pool *pool, const xq_xml_node *tuple);
void xqsip_pidf_tuple_set_contact_priority(xq_pool *pool, xq_xml_node *tuple, xq_str priority);

xq_str xqsip_pidf_tuple_get_timestamp(xq_pool *pool, const xq_xml_node *tuple);
void xqsip_pidf_tuple_set_timestamp(xq_pool *pool, xq_xml_node *tuple, xq_str timestamp);

/// Null when a tuple that was read has none.
xq_xml_node *xqsip_pidf_tuple_get_status(const xq_xml_node *tuple);
/// False for null.
bool xqsip_pidf_status_is_open(const xq_xml_node *status);
void xqsip_pidf_status_set_open(xq_pool *pool, xq_xml_node *status, bool open);
