#include <xqsip-simple/xml_document.hpp>

#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xqsip-simple/xml_escape.hpp>

namespace xqsip::xml {
namespace {

int print_tree(const xqsip_msg_body *body, std::span<char> buffer)
{
    return xq_xml_print(static_cast<const xq_xml_node *>(body->data), buffer, true);
}

const void *clone_tree(xq_pool *pool, const void *data, std::size_t)
{
    return xq_xml_clone(pool, static_cast<const xq_xml_node *>(data));
}

} // namespace

xq_xml_node *parse(xq_pool *pool, xq_str text)
{
    return xq_xml_parse(pool, xq_str_dup_nul(pool, text));
}

xqsip_msg_body *create_body(xq_pool *pool, xq_str subtype, const xq_xml_node *root)
{
    auto *body = xq::pool_new<xqsip_msg_body>(pool);
    xqsip_media_type_init(&body->content_type, "application", subtype);
    body->data = root;
    body->print_body = print_tree;
    body->clone_data = clone_tree;
    return body;
}

xq_xml_node *add_element(xq_pool *pool, xq_xml_node *parent, xq_str name, xq_str text)
{
    xq_xml_node *node = xq_xml_node_new(pool, name);
    set_text(pool, node, text);
    xq_xml_add_node(parent, node);
    return node;
}

void set_text(xq_pool *pool, xq_xml_node *node, xq_str text)
{
    node->content = escape(pool, text);
}

void set_attribute(xq_pool *pool, xq_xml_node *node, xq_str name, xq_str value)
{
    xq_xml_attr *attribute = xq_xml_find_attr(node, name);
    if (!attribute) {
        attribute = xq_xml_attr_new(pool, name, {});
        xq_xml_add_attr(node, attribute);
    }
    attribute->value = escape(pool, value);
}

xq_xml_node *child(const xq_xml_node *node, xq_str name)
{
    return node ? xq_xml_find_node(node, name) : nullptr;
}

xq_xml_node *child_with_suffix(const xq_xml_node *node, xq_str suffix)
{
    if (!node)
        return nullptr;
    return xq_list_search(node->children, [suffix](const xq_xml_node &each) { return name_ends_with(&each, suffix); });
}

bool name_ends_with(const xq_xml_node *node, xq_str suffix)
{
    return node && node->name.size() >= suffix.size() &&
           xq::iequals(node->name.substr(node->name.size() - suffix.size()), suffix);
}

xq_str text(xq_pool *pool, const xq_xml_node *node)
{
    return node ? unescape(pool, node->content) : xq_str{};
}

xq_str attribute(xq_pool *pool, const xq_xml_node *node, xq_str name)
{
    const xq_xml_attr *found = node ? xq_xml_find_attr(node, name) : nullptr;
    return found ? unescape(pool, found->value) : xq_str{};
}

bool text_is(const xq_xml_node *node, xq_str word)
{
    return node && xq::iequals(xq_str_trim(node->content), word);
}

xq_str create_id(xq_pool *pool)
{
    constexpr xq_str prefix = "xq";
    std::array<char, xq_guid_string_length()> guid;
    xq::text_writer id{xq::pool_buffer<char>(pool, prefix.size() + guid.size())};
    return (id << prefix << xq_guid_string_generate(guid)).str();
}

} // namespace xqsip::xml
