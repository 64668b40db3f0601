// For the author of a header record: its operation table, from a printer and a list of the fields that own memory.
//
//     struct example_hdr : xqsip_hdr {
//         static const xqsip_hdr_vptr operations;
//         xq_str word;
//         int number = 0;
//         xqsip_param_list other_params;
//     };
//
//     void print_example(const example_hdr &hdr, xq::text_writer &out)
//     {
//         xqsip::print_hdr_name(hdr, out) << hdr.word << ' ' << hdr.number << hdr.other_params;
//     }
//
//     constexpr xqsip_hdr_vptr example_hdr::operations =
//         xqsip::hdr_operations<example_hdr, print_example, &example_hdr::word, &example_hdr::other_params>;
//
//     example_hdr *hdr = xqsip::hdr_new<example_hdr>(pool, {"Example", "y"});
#pragma once

#include <xq/pool.hpp>
#include <xqsip/message/headers.hpp>

namespace xqsip {

/// An empty header of a standard type.
template <class Hdr>
[[nodiscard]] Hdr *hdr_new(xq_pool *pool, xqsip_hdr_type type)
{
    auto *hdr = xq::pool_new<Hdr>(pool);
    xqsip_hdr_init(hdr, type, &Hdr::operations);
    return hdr;
}

/// An empty header of an extension. Its names are not copied.
template <class Hdr>
[[nodiscard]] Hdr *hdr_new(xq_pool *pool, const xqsip_hdr_name &names)
{
    auto *hdr = hdr_new<Hdr>(pool, XQSIP_H_OTHER);
    hdr->name = names.full;
    hdr->short_name = names.compact;
    return hdr;
}

/// Starts a line: the name or, in compact form, the short name, and ": ".
xq::text_writer &print_hdr_name(const xqsip_hdr &hdr, xq::text_writer &out);

/// Prints the label, such as ";id=", and the value as that of a header parameter; nothing for an empty value.
void print_hdr_param(xq_str label, xq_str value, xq::text_writer &out);
/// The same for a value that was read with XQSIP_PARSE_VERBATIM, such as a tag.
void print_verbatim_param(xq_str label, xq_str value, xq::text_writer &out);

/// Whether a copy has its own strings and URIs or shares them. Its lists are always its own.
enum class copy_depth { deep, shallow };

// Each completes one field of a record that has been copied member by member.
void copy_names(xq_pool *pool, xqsip_hdr &copy, copy_depth depth);
void copy_field(xq_pool *pool, xq_str &copy, xq_str source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_param_list &copy, const xqsip_param_list &source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_uri *&copy, const xqsip_uri *source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_name_addr &copy, const xqsip_name_addr &source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_method &copy, const xqsip_method &source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_media_type &copy, const xqsip_media_type &source, copy_depth depth);
void copy_field(xq_pool *pool, xqsip_host_port &copy, const xqsip_host_port &source, copy_depth depth);
void copy_field(xq_pool *pool, std::span<xq_str> copy, std::span<const xq_str> source, copy_depth depth);

template <class Hdr, copy_depth Depth, auto... Fields>
xqsip_hdr *copy_hdr(xq_pool *pool, const xqsip_hdr *hdr)
{
    const auto &source = static_cast<const Hdr &>(*hdr);
    auto *copy = xq::pool_new<Hdr>(pool, source);
    copy_names(pool, *copy, Depth);
    (copy_field(pool, copy->*Fields, source.*Fields, Depth), ...);
    return copy;
}

template <class Hdr, void (&Print)(const Hdr &, xq::text_writer &)>
void print_hdr(const xqsip_hdr *hdr, xq::text_writer &out)
{
    Print(static_cast<const Hdr &>(*hdr), out);
}

template <class Hdr, void (&Print)(const Hdr &, xq::text_writer &), auto... Fields>
inline constexpr xqsip_hdr_vptr hdr_operations{
    .clone = copy_hdr<Hdr, copy_depth::deep, Fields...>,
    .shallow_clone = copy_hdr<Hdr, copy_depth::shallow, Fields...>,
    .print = print_hdr<Hdr, Print>,
};

} // namespace xqsip
