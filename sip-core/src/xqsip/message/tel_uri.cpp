// tel URIs (RFC 3966), which print and compare alike in every context.
#include <xqsip/message/uri.hpp>

#include <xq/pool.hpp>
#include <xqlib-util/escape.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/print_internal.hpp>
#include <xqsip/message/uri_internal.hpp>

using xqsip::chars;

namespace {

const xqsip_tel_uri &tel_uri(const xqsip_uri *uri)
{
    return static_cast<const xqsip_tel_uri &>(*uri);
}

void print(xqsip_uri_context, const xqsip_uri *any, xq::text_writer &out)
{
    const xqsip_tel_uri &uri = tel_uri(any);
    xq_str_escape(out << "tel:", uri.number, chars.tel_number);
    xqsip::print_escaped_param(";ext=", uri.ext_param, chars.tel_ext, out);
    xqsip::print_escaped_param(";isub=", uri.isub_param, chars.plain_tel_uric, out);
    xqsip::print_escaped_param(";phone-context=", uri.context, chars.tel_context, out);
    xqsip::print_escaped_params(uri.other_params, ';', ';', chars.tel_param_name, chars.plain_param, out);
}

xq_str skip_separators(xq_str number)
{
    while (!number.empty() && chars.tel_visual_separator.contains(number[0]))
        number = number.substr(1);
    return number;
}

int compare_numbers(xq_str a, xq_str b)
{
    for (;; a = a.substr(1), b = b.substr(1)) {
        a = skip_separators(a);
        b = skip_separators(b);
        if (a.empty() || b.empty())
            return int{b.empty()} - int{a.empty()};
        if (const int difference = xq::to_lower(a[0]) - xq::to_lower(b[0]))
            return difference;
    }
}

/// A context is a global number or a domain name.
int compare_contexts(xq_str a, xq_str b)
{
    if (a.empty())
        return b.empty() ? 0 : -1;
    return a[0] == '+' ? compare_numbers(a, b) : xq_str_icompare(a, b);
}

int compare_other_params(const xqsip_param_list &a, const xqsip_param_list &b)
{
    for (const xqsip_param &param : a) {
        const xqsip_param *counterpart = xqsip_param_find(b, param.name);
        if (const int difference = counterpart ? xq_str_icompare(param.value, counterpart->value) : 1)
            return difference;
    }
    return b.size() > a.size() ? -1 : 0;
}

/// RFC 3966 4.
int compare(xqsip_uri_context, const xqsip_uri *first, const xqsip_uri *second)
{
    if (first->vptr != second->vptr)
        return -1;

    const xqsip_tel_uri &a = tel_uri(first);
    const xqsip_tel_uri &b = tel_uri(second);
    if (const int difference = compare_numbers(a.number, b.number))
        return difference;
    if (const int difference = compare_contexts(a.context, b.context))
        return difference;
    if (const int difference = a.ext_param.empty() ? 0 : compare_numbers(a.ext_param, b.ext_param))
        return difference;
    if (const int difference = a.isub_param.empty() ? 0 : xq_str_icompare(a.isub_param, b.isub_param))
        return difference;
    return compare_other_params(a.other_params, b.other_params);
}

xqsip_uri *clone(xq_pool *pool, const xqsip_uri *any)
{
    const xqsip_tel_uri &uri = tel_uri(any);
    xqsip_tel_uri *copy = xqsip_tel_uri_create(pool);
    copy->number = xq_str_dup(pool, uri.number);
    copy->context = xq_str_dup(pool, uri.context);
    copy->ext_param = xq_str_dup(pool, uri.ext_param);
    copy->isub_param = xq_str_dup(pool, uri.isub_param);
    xqsip_param_clone(pool, copy->other_params, uri.other_params);
    return copy;
}

constexpr xqsip_uri_vptr tel_operations{
    .get_scheme = [](const xqsip_uri *) { return xq_str{"tel"}; },
    .get_uri = xqsip::uri_itself,
    .print = print,
    .compare = compare,
    .clone = clone,
};

} // namespace

xqsip_tel_uri *xqsip_tel_uri_create(xq_pool *pool)
{
    auto *uri = xq::pool_new<xqsip_tel_uri>(pool);
    uri->vptr = &tel_operations;
    return uri;
}
