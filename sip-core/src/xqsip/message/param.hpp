// The name=value parameters of headers, URIs and media types.
#pragma once

#include <xq/list.hpp>
#include <xq/text_writer.hpp>

struct xq_char_spec;

struct xqsip_param : xq_list_node {
    xq_str name;
    /// Empty where the parameter has none. A quoted value keeps its quotes.
    xq_str value;
};

using xqsip_param_list = xq_list<xqsip_param>;

/// Appends a parameter from the pool. The strings are not copied.
xqsip_param *xqsip_param_add(xq_pool *pool, xqsip_param_list &list, xq_str name, xq_str value = {});

/// The first parameter of that name, in any letter case, or null.
xqsip_param *xqsip_param_find(const xqsip_param_list &list, xq_str name);

/// Makes `destination` a copy of `source`, strings included.
void xqsip_param_clone(xq_pool *pool, xqsip_param_list &destination, const xqsip_param_list &source);
/// The same, sharing the strings.
void xqsip_param_shallow_clone(xq_pool *pool, xqsip_param_list &destination, const xqsip_param_list &source);

/// 0 when the lists agree, ignoring order and letter case. Leniently, a parameter that only one has does not count.
int xqsip_param_cmp(const xqsip_param_list &a, const xqsip_param_list &b, bool lenient);

/// Prints each parameter behind the separator; after a first "?" that is "&". Characters outside the two sets are
/// percent-escaped, but a quoted string is printed as it is.
void xqsip_param_print_on(const xqsip_param_list &list, xq::text_writer &out, const xq_char_spec &name_spec,
                          const xq_char_spec &value_spec, char separator);

/// The same for a header's parameters: tokens, each behind a ";".
xq::text_writer &operator<<(xq::text_writer &out, const xqsip_param_list &list);
