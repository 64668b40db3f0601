#include <xqlib-util/xml.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>

namespace {

constexpr xq_str declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void print_element(xq::text_writer &out, const xq_xml_node &node, std::size_t depth)
{
    out.repeat(' ', depth) << '<' << node.name;
    for (const xq_xml_attr &attribute : node.attributes) {
        out << ' ' << attribute.name;
        if (!attribute.value.empty())
            out << "=\"" << attribute.value << '"';
    }
    if (node.children.empty() && node.content.empty()) {
        out << "/>";
        return;
    }

    out << '>';
    for (const xq_xml_node &child : node.children)
        print_element(out << '\n', child, depth + 1);
    out << node.content;
    if (!node.children.empty())
        (out << '\n').repeat(' ', depth);
    out << "</" << node.name << '>';
}

} // namespace

int xq_xml_print(const xq_xml_node *node, std::span<char> buffer, bool with_declaration)
{
    if (!node || !buffer.data())
        return 0;

    xq::text_writer out{buffer};
    if (with_declaration)
        out << declaration;
    print_element(out, *node, 0);
    if (out.remaining() > 0)
        out << '\n';
    return out.ok() ? static_cast<int>(out.size()) : -1;
}

xq_xml_node *xq_xml_node_new(xq_pool *pool, xq_str name)
{
    auto *node = xq::pool_new<xq_xml_node>(pool);
    node->name = xq_str_dup(pool, name);
    return node;
}

xq_xml_attr *xq_xml_attr_new(xq_pool *pool, xq_str name, xq_str value)
{
    auto *attribute = xq::pool_new<xq_xml_attr>(pool);
    attribute->name = xq_str_dup(pool, name);
    attribute->value = xq_str_dup(pool, value);
    return attribute;
}

xq_xml_node *xq_xml_clone(xq_pool *pool, const xq_xml_node *node)
{
    xq_xml_node *copy = xq_xml_node_new(pool, node->name);
    copy->content = xq_str_dup(pool, node->content);
    for (const xq_xml_attr &attribute : node->attributes)
        xq_xml_add_attr(copy, xq_xml_attr_new(pool, attribute.name, attribute.value));
    for (const xq_xml_node &child : node->children)
        xq_xml_add_node(copy, xq_xml_clone(pool, &child));
    return copy;
}

void xq_xml_add_node(xq_xml_node *parent, xq_xml_node *child)
{
    parent->children.push_back(child);
}

void xq_xml_add_attr(xq_xml_node *node, xq_xml_attr *attribute)
{
    node->attributes.push_back(attribute);
}

xq_xml_node *xq_xml_find_node(const xq_xml_node *parent, xq_str name)
{
    return xq_xml_find(parent, name, nullptr, nullptr);
}

xq_xml_node *xq_xml_find_next_node(const xq_xml_node *parent, const xq_xml_node *after, xq_str name)
{
    xq_xml_node *child = parent->children.after(after);
    while (child && !xq::iequals(child->name, name))
        child = parent->children.after(child);
    return child;
}

xq_xml_node *xq_xml_find(const xq_xml_node *parent, xq_str name, const void *data, xq_xml_match match)
{
    if (name.empty() && !match)
        return nullptr;
    return xq_list_search(parent->children, [&](const xq_xml_node &child) {
        return (name.empty() || xq::iequals(child.name, name)) && (!match || match(&child, data));
    });
}

xq_xml_attr *xq_xml_find_attr(const xq_xml_node *node, xq_str name)
{
    return xq_list_search(node->attributes,
                          [&](const xq_xml_attr &attribute) { return xq::iequals(attribute.name, name); });
}

xq_xml_attr *xq_xml_find_attr(const xq_xml_node *node, xq_str name, xq_str value)
{
    return xq_list_search(node->attributes, [&](const xq_xml_attr &attribute) {
        return xq::iequals(attribute.name, name) && xq::iequals(attribute.value, value);
    });
}
