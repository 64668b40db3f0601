#include <xqsip-simple/rpid.hpp>

#include <xqsip-simple/errors.hpp>
#include <xqsip-simple/pidf.hpp>
#include <xqsip-simple/xml_document.hpp>

namespace xml = xqsip::xml;

namespace {

/// Indexed by xqsip_rpid_activity.
constexpr xq_str activity_elements[] = {"rpid:unknown", "rpid:away", "rpid:busy"};

xqsip_rpid_activity read_activity(const xq_xml_node &activities)
{
    const xq_xml_node *first = xq_list_search(
        activities.children, [](const xq_xml_node &each) { return !xml::name_ends_with(&each, "note"); });
    if (xml::name_ends_with(first, "busy"))
        return XQSIP_RPID_ACTIVITY_BUSY;
    return xml::name_ends_with(first, "away") ? XQSIP_RPID_ACTIVITY_AWAY : XQSIP_RPID_ACTIVITY_UNKNOWN;
}

const xq_xml_node *first_note_in(std::initializer_list<const xq_xml_node *> places)
{
    for (const xq_xml_node *place : places)
        if (const xq_xml_node *note = xml::child_with_suffix(place, "note"))
            return note;
    return nullptr;
}

} // namespace

xqsip_rpid_element xqsip_rpid_element_dup(xq_pool *pool, const xqsip_rpid_element &source)
{
    return {source.type, xq_str_dup(pool, source.id), source.activity, xq_str_dup(pool, source.note)};
}

xq_status xqsip_rpid_add_element(xq_xml_node *presence, xq_pool *pool, const xqsip_rpid_element &element)
{
    if (!presence || !pool || static_cast<std::size_t>(element.activity) >= std::size(activity_elements))
        return XQ_EINVAL;
    if (element.id.empty() && element.activity == XQSIP_RPID_ACTIVITY_UNKNOWN && element.note.empty())
        return XQ_SUCCESS;

    if (!xq_xml_find_attr(presence, "xmlns:dm")) {
        xml::set_attribute(pool, presence, "xmlns:dm", "urn:ietf:params:xml:ns:pidf:data-model");
        xml::set_attribute(pool, presence, "xmlns:rpid", "urn:ietf:params:xml:ns:pidf:rpid");
    }

    xq_xml_node *person = xml::add_element(pool, presence, "dm:person");
    xml::set_attribute(pool, person, "id", element.id.empty() ? xml::create_id(pool) : element.id);
    xml::add_element(pool, xml::add_element(pool, person, "rpid:activities"), activity_elements[element.activity]);

    if (!element.note.empty()) {
        xml::add_element(pool, person, "dm:note", element.note);
        if (xq_xml_node *tuple = xqsip_pidf_next_tuple(presence))
            xqsip_pidf_add_note(pool, tuple, element.note);
    }
    return XQ_SUCCESS;
}

xq_status xqsip_rpid_get_element(const xq_xml_node *presence, xq_pool *pool, xqsip_rpid_element *element)
{
    const xq_xml_node *person = xml::child_with_suffix(presence, "person");
    const xq_xml_node *activities = xml::child_with_suffix(person, "activities");
    const xq_xml_node *note = first_note_in({activities, person, xml::child_with_suffix(presence, "tuple")});

    *element = {
        .id = xq_str_dup(pool, xml::attribute(pool, person, "id")),
        .activity = activities ? read_activity(*activities) : XQSIP_RPID_ACTIVITY_UNKNOWN,
        .note = xq_str_dup(pool, xml::text(pool, note)),
    };
    return person || note ? XQ_SUCCESS : XQSIP_SIMPLE_EBAD_RPID;
}
