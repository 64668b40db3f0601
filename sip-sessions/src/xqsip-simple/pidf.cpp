/*
 * Builds and reads the elements of a PIDF tree through the helpers in xqsip::xml. Lookups go by
 * element name, and the setters for contact, priority, timestamp and basic status find the child
 * element or add it, so they work both on new tuples and on ones that were parsed. New nodes come
 * from the caller's pool and live as long as it does.
 */
#include <xqsip-simple/pidf.hpp>

#include <xqsip-simple/xml_document.hpp>

namespace xml = xqsip::xml;

namespace {

// With a null `after` the search starts at the first child, so one function serves both to begin a
// walk and to continue it.
xq_xml_node *next_child(const xq_xml_node *parent, const xq_xml_node *after, xq_str name)
{
    return after ? xq_xml_find_next_node(parent, after, name) : xq_xml_find_node(parent, name);
}

// Keeps a child single: a second set changes the element that the first one made. Contact and
// priority depend on this, since both live on one "contact" element and may be set in either
// order.
xq_xml_node *find_or_add(xq_pool *pool, xq_xml_node *parent, xq_str name)
{
    xq_xml_node *found = xml::child(parent, name);
    return found ? found : xml::add_element(pool, parent, name);
}

} // namespace

xq_xml_node *xqsip_pidf_create(xq_pool *pool, xq_str entity)
{
    xq_xml_node *presence = xq_xml_node_new(pool, "presence");
    xml::set_attribute(pool, presence, "entity", entity);
    xml::set_attribute(pool, presence, "xmlns", "urn:ietf:params:xml:ns:pidf");
    return presence;
}

xq_xml_node *xqsip_pidf_tuple_create(xq_pool *pool, xq_str id)
{
    xq_xml_node *tuple = xq_xml_node_new(pool, "tuple");
    xqsip_pidf_tuple_set_id(pool, tuple, id);
    // The status element exists from the start, so for tuples made here
    // xqsip_pidf_tuple_get_status() has something to return.
    xqsip_pidf_status_set_open(pool, xml::add_element(pool, tuple, "status"), false);
    return tuple;
}

xq_xml_node *xqsip_pidf_add_tuple(xq_pool *pool, xq_xml_node *presence, xq_str id)
{
    xq_xml_node *tuple = xqsip_pidf_tuple_create(pool, id);
    xq_xml_add_node(presence, tuple);
    return tuple;
}

xq_xml_node *xqsip_pidf_next_tuple(const xq_xml_node *presence, const xq_xml_node *after)
{
    return next_child(presence, after, "tuple");
}

xq_xml_node *xqsip_pidf_find_tuple(xq_pool *pool, const xq_xml_node *presence, xq_str id)
{
    xq_xml_node *tuple = xqsip_pidf_next_tuple(presence);
    // Ids are compared as unescaped text, which is why a search needs a pool. With duplicate ids
    // the first tuple wins; without a match the loop ends on null.
    while (tuple && xqsip_pidf_tuple_get_id(pool, tuple) != id)
        tuple = xqsip_pidf_next_tuple(presence, tuple);
    return tuple;
}

void xqsip_pidf_remove_tuple(xq_xml_node *tuple)
{
    // Unlinks the node only; its memory stays with the pool. In a walk, fetch the next tuple
    // before removing this one, since xqsip_pidf_next_tuple() goes on from a linked node.
    xq_list_erase(tuple);
}

xq_xml_node *xqsip_pidf_add_note(xq_pool *pool, xq_xml_node *parent, xq_str text)
{
    return xml::add_element(pool, parent, "note", text);
}

xq_xml_node *xqsip_pidf_next_note(const xq_xml_node *parent, const xq_xml_node *after)
{
    return next_child(parent, after, "note");
}

xq_str xqsip_pidf_note_get_text(xq_pool *pool, const xq_xml_node *note)
{
    return xml::text(pool, note);
}

xq_str xqsip_pidf_tuple_get_id(xq_pool *pool, const xq_xml_node *tuple)
{
    return xml::attribute(pool, tuple, "id");
}

void xqsip_pidf_tuple_set_id(xq_pool *pool, xq_xml_node *tuple, xq_str id)
{
    xml::set_attribute(pool, tuple, "id", id);
}

xq_str xqsip_pidf_tuple_get_contact(xq_pool *pool, const xq_xml_node *tuple)
{
    return xml::text(pool, xml::child(tuple, "contact"));
}

void xqsip_pidf_tuple_set_contact(xq_pool *pool, xq_xml_node *tuple, xq_str contact)
{
    xml::set_text(pool, find_or_add(pool, tuple, "contact"), contact);
}

xq_str xqsip_pidf_tuple_get_contact_priority(xq_pool *pool, const xq_xml_node *tuple)
{
    return xml::attribute(pool, xml::child(tuple, "contact"), "priority");
}

void xqsip_pidf_tuple_set_contact_priority(xq_pool *pool, xq_xml_node *tuple, xq_str priority)
{
    // Without a contact so far, this leaves a "contact" element that has a priority and no text.
    xml::set_attribute(pool, find_or_add(pool, tuple, "contact"), "priority", priority);
}

xq_str xqsip_pidf_tuple_get_timestamp(xq_pool *pool, const xq_xml_node *tuple)
{
    return xml::text(pool, xml::child(tuple, "timestamp"));
}

void xqsip_pidf_tuple_set_timestamp(xq_pool *pool, xq_xml_node *tuple, xq_str timestamp)
{
    xml::set_text(pool, find_or_add(pool, tuple, "timestamp"), timestamp);
}

xq_xml_node *xqsip_pidf_tuple_get_status(const xq_xml_node *tuple)
{
    return xml::child(tuple, "status");
}

bool xqsip_pidf_status_is_open(const xq_xml_node *status)
{
    // A status without a "basic" child counts as closed.
    return xml::text_is(xml::child(status, "basic"), "open");
}

void xqsip_pidf_status_set_open(xq_pool *pool, xq_xml_node *status, bool open)
{
    // The content is assigned directly, without copy or escaping: both words are literals that
    // outlive any pool and hold no character that XML reserves. `status` must be an element, so
    // check the result of xqsip_pidf_tuple_get_status() first for a tuple that was read.
    find_or_add(pool, status, "basic")->content = open ? "open" : "closed";
}
