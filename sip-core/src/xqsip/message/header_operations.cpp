#include <xqsip/message/header_operations.hpp>

#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/print_internal.hpp>

namespace xqsip {
namespace {

bool is_bracketed(xq_str text)
{
    return text.view().starts_with('[') && text.view().find(']') == text.size() - 1;
}

} // namespace

xq::text_writer &print_hdr_name(const xqsip_hdr &hdr, xq::text_writer &out)
{
    return out << name_to_print({hdr.name, hdr.short_name}) << ": ";
}

void print_hdr_param(xq_str label, xq_str value, xq::text_writer &out)
{
    if (!value.empty())
        print_param_value(value, chars.token, out << label);
}

void print_verbatim_param(xq_str label, xq_str value, xq::text_writer &out)
{
    // Nothing that the parser lets through is escaped here, only what a caller has put in.
    if (is_bracketed(value))
        out << label << value;
    else if (!value.empty())
        print_param_value(value, chars.via_param, out << label);
}

void copy_names(xq_pool *pool, xqsip_hdr &copy, copy_depth depth)
{
    // The names of the standard types are constants.
    if (depth == copy_depth::shallow || copy.type != XQSIP_H_OTHER)
        return;
    const bool has_compact_form = copy.short_name != copy.name;
    copy.name = xq_str_dup(pool, copy.name);
    copy.short_name = has_compact_form ? xq_str_dup(pool, copy.short_name) : copy.name;
}

void copy_field(xq_pool *pool, xq_str &copy, xq_str source, copy_depth depth)
{
    if (depth == copy_depth::deep)
        copy = xq_str_dup(pool, source);
}

void copy_field(xq_pool *pool, xqsip_param_list &copy, const xqsip_param_list &source, copy_depth depth)
{
    if (depth == copy_depth::deep)
        xqsip_param_clone(pool, copy, source);
    else
        xqsip_param_shallow_clone(pool, copy, source);
}

void copy_field(xq_pool *pool, xqsip_uri *&copy, const xqsip_uri *source, copy_depth depth)
{
    if (depth == copy_depth::deep)
        copy = xqsip_uri_clone(pool, source);
}

void copy_field(xq_pool *pool, xqsip_name_addr &copy, const xqsip_name_addr &source, copy_depth depth)
{
    if (depth == copy_depth::deep)
        xqsip_name_addr_assign(pool, &copy, &source);
}

void copy_field(xq_pool *pool, xqsip_method &copy, const xqsip_method &source, copy_depth depth)
{
    if (depth == copy_depth::deep)
        xqsip_method_copy(pool, &copy, source);
}

void copy_field(xq_pool *pool, xqsip_media_type &copy, const xqsip_media_type &source, copy_depth depth)
{
    copy_field(pool, copy.type, source.type, depth);
    copy_field(pool, copy.subtype, source.subtype, depth);
    copy_field(pool, copy.params, source.params, depth);
}

void copy_field(xq_pool *pool, xqsip_host_port &copy, const xqsip_host_port &source, copy_depth depth)
{
    copy_field(pool, copy.host, source.host, depth);
}

void copy_field(xq_pool *pool, std::span<xq_str> copy, std::span<const xq_str> source, copy_depth depth)
{
    for (std::size_t i = 0; i < source.size(); ++i)
        copy_field(pool, copy[i], source[i], depth);
}

} // namespace xqsip
