/*
 * Converts between a presence status and its two XML bodies. Writing builds a tree in the caller's
 * pool and wraps it as a message body; reading parses the text, checks the root element and fills
 * the status from the tree. PIDF carries up to a full status of tuples, with RPID for the first,
 * whereas XPIDF carries a single open or closed state.
 */
#include <xqsip-simple/presence_document.hpp>

#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xq/time.hpp>
#include <xqsip-simple/pidf.hpp>
#include <xqsip-simple/xml_document.hpp>

namespace xml = xqsip::xml;

namespace {

void stamp_with_current_time(xq_pool *pool, xq_xml_node *tuple)
{
    const xq_parsed_time now = xq_time_decode(xq_time_get_utc());
    xq::text_buffer<49> text;
    // Months count from zero in the decoded time, hence the 1: `mon` 2 is written as "03", as in
    // 2024-03-05T07:08:09.045Z. That takes 24 characters. If a text ever outgrew the buffer, the
    // tuple would go without a timestamp rather than with a cut one.
    text.printf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", now.year, now.mon + 1, now.day, now.hour, now.min, now.sec,
                now.msec);
    if (text.ok())
        xqsip_pidf_tuple_set_timestamp(pool, tuple, text.str());
}

void write_tuple(xq_pool *pool, xq_xml_node *presence, const xqsip_pres_info &info)
{
    // The new tuple is closed until the next call sets its real state. The calls add status,
    // contact and timestamp in the order that the PIDF schema lays down, so keep them in it.
    xq_xml_node *tuple = xqsip_pidf_add_tuple(pool, presence, info.id.empty() ? xml::create_id(pool) : info.id);
    xqsip_pidf_status_set_open(pool, xqsip_pidf_tuple_get_status(tuple), info.basic_open);
    if (!info.contact.empty())
        xqsip_pidf_tuple_set_contact(pool, tuple, info.contact);
    stamp_with_current_time(pool, tuple);
}

xqsip_pres_info read_tuple(xq_pool *pool, const xq_xml_node *tuple)
{
    // A tuple without a status reads as closed. `rpid` keeps its defaults here, because
    // xqsip_pres_parse_pidf() fills it for the first tuple from the whole document.
    return {
        .basic_open = xqsip_pidf_status_is_open(xqsip_pidf_tuple_get_status(tuple)),
        .id = xqsip_pidf_tuple_get_id(pool, tuple),
        .contact = xqsip_pidf_tuple_get_contact(pool, tuple),
        .tuple_node = xq_xml_clone(pool, tuple),
    };
}

xq_xml_node *add_element_with_attribute(xq_pool *pool, xq_xml_node *parent, xq_str name, xq_str attribute, xq_str value)
{
    xq_xml_node *node = xml::add_element(pool, parent, name);
    xml::set_attribute(pool, node, attribute, value);
    return node;
}

xq_str subscription_uri(xq_pool *pool, xq_str entity)
{
    constexpr xq_str method = ";method=SUBSCRIBE";
    // The buffer has exactly the length of both parts: an entity of 20 characters and the 17 of
    // the parameter make 37.
    xq::text_writer uri{xq::pool_buffer<char>(pool, entity.size() + method.size())};
    return (uri << entity << method).str();
}

// Accepts null, so that a missing element and a missing attribute fail the same test.
bool has_attribute(const xq_xml_node *node, xq_str name)
{
    return node && xq_xml_find_attr(node, name);
}

} // namespace

xq_status xqsip_pres_create_pidf(xq_pool *pool, const xqsip_pres_status &status, xq_str entity, xqsip_msg_body **out)
{
    if (!pool || entity.empty() || !out)
        return XQ_EINVAL;

    xq_xml_node *presence = xqsip_pidf_create(pool, entity);
    for (const xqsip_pres_info &info : status.info)
        write_tuple(pool, presence, info);
    // RPID is added to the root and not to a tuple, so only one can be written. A status without
    // tuples gives a valid call and a bare root.
    if (!status.info.empty())
        XQ_TRY(xqsip_rpid_add_element(presence, pool, status.info.front().rpid));
    *out = xml::create_body(pool, XQSIP_PIDF_SUBTYPE, presence);
    return XQ_SUCCESS;
}

xq_status xqsip_pres_create_xpidf(xq_pool *pool, const xqsip_pres_status &status, xq_str entity, xqsip_msg_body **out)
{
    if (!pool || entity.empty() || !out)
        return XQ_EINVAL;
    XQ_LOG(4, "presence_body", "Warning: XPIDF format is not fully supported by XQSIP");

    // Only the first tuple's state goes into the document; no tuple at all counts as closed. Ids
    // and contacts are not written, and "atomid" is new in each document.
    const bool open = !status.info.empty() && status.info.front().basic_open;
    xq_xml_node *presence = xq_xml_node_new(pool, "presence");
    add_element_with_attribute(pool, presence, "presentity", "uri", subscription_uri(pool, entity));
    xq_xml_node *atom = add_element_with_attribute(pool, presence, "atom", "atomid", xq_guid_string_create(pool));
    xq_xml_node *address = add_element_with_attribute(pool, atom, "address", "uri", entity);
    add_element_with_attribute(pool, address, "status", "status", open ? "open" : "closed");
    *out = xml::create_body(pool, XQSIP_XPIDF_SUBTYPE, presence);
    return XQ_SUCCESS;
}

xq_status xqsip_pres_parse_pidf(xq_str text, xq_pool *pool, xqsip_pres_status *status)
{
    *status = {};
    const xq_xml_node *presence = xml::parse(pool, text);
    // Compares the end of the name, so a root with a namespace prefix, such as "p:presence",
    // passes too.
    if (!xml::name_ends_with(presence, "presence"))
        return XQSIP_SIMPLE_EBAD_PIDF;

    // Stops when the status is full: of ten tuples the first eight are kept, and the call still
    // succeeds. A document without tuples gives an empty status and success.
    for (const xq_xml_node *tuple = xqsip_pidf_next_tuple(presence); tuple && !status->info.full();
         tuple = xqsip_pidf_next_tuple(presence, tuple))
        status->info.push_back(read_tuple(pool, tuple));
    // A document needs no RPID.
    if (!status->info.empty())
        xqsip_rpid_get_element(presence, pool, &status->info.front().rpid);
    return XQ_SUCCESS;
}

xq_status xqsip_pres_parse_xpidf(xq_str text, xq_pool *pool, xqsip_pres_status *status)
{
    *status = {};
    const xq_xml_node *presence = xml::parse(pool, text);
    if (!presence || !xq::iequals(presence->name, "presence"))
        return XQSIP_SIMPLE_EBAD_XPIDF;

    // The chain goes on through null when an element is missing, and the test below then catches
    // it.
    const xq_xml_node *presentity = xml::child(presence, "presentity");
    const xq_xml_node *atom = xml::child(presence, "atom");
    const xq_xml_node *address = xml::child(atom, "address");
    const xq_xml_node *state = xml::child(address, "status");
    if (!has_attribute(presentity, "uri") || !(has_attribute(atom, "atomid") || has_attribute(atom, "id")) ||
        !has_attribute(address, "uri") || !has_attribute(state, "status"))
        return XQSIP_SIMPLE_EBAD_XPIDF;

    // The contact comes from "presentity"; the URI of "address" has to be there but is not used.
    // The atom's id is not taken over, so `id` stays empty.
    status->info.push_back({
        .basic_open = xq::iequals(xml::attribute(pool, state, "status"), "open"),
        .contact = xml::attribute(pool, presentity, "uri"),
    });
    return XQ_SUCCESS;
}
