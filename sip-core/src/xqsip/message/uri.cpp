// The operations of any URI, and the two kinds that have no parts of their own to speak of.
#include <xqsip/message/uri.hpp>

#include <xq/pool.hpp>
#include <xqlib-util/escape.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/print_internal.hpp>
#include <xqsip/message/uri_internal.hpp>

namespace {

const xqsip_name_addr &name_addr(const xqsip_uri *uri)
{
    return static_cast<const xqsip_name_addr &>(*uri);
}

void print_name_addr(xqsip_uri_context context, const xqsip_uri *uri, xq::text_writer &out)
{
    const xqsip_name_addr &address = name_addr(uri);
    if (context == XQSIP_URI_IN_REQ_URI) {
        xqsip_uri_print(context, address.uri, out);
        return;
    }
    if (!address.display.empty()) {
        xqsip::print_quoted(address.display, out);
        out << ' ';
    }
    xqsip_uri_print(context, address.uri, out << '<');
    out << '>';
}

int compare_name_addr(xqsip_uri_context context, const xqsip_uri *a, const xqsip_uri *b)
{
    if (a->vptr != b->vptr || name_addr(a).display != name_addr(b).display)
        return -1;
    return xqsip_uri_cmp(context, name_addr(a).uri, name_addr(b).uri);
}

xqsip_uri *clone_name_addr(xq_pool *pool, const xqsip_uri *uri)
{
    xqsip_name_addr *copy = xqsip_name_addr_create(pool);
    xqsip_name_addr_assign(pool, copy, &name_addr(uri));
    return copy;
}

constexpr xqsip_uri_vptr name_addr_operations{
    .get_scheme = [](const xqsip_uri *uri) { return xqsip_uri_get_scheme(name_addr(uri).uri); },
    .get_uri = [](const xqsip_uri *uri) -> const xqsip_uri * { return xqsip_uri_get_uri(name_addr(uri).uri); },
    .print = print_name_addr,
    .compare = compare_name_addr,
    .clone = clone_name_addr,
};

const xqsip_other_uri &other_uri(const xqsip_uri *uri)
{
    return static_cast<const xqsip_other_uri &>(*uri);
}

void print_other_uri(xqsip_uri_context, const xqsip_uri *uri, xq::text_writer &out)
{
    out << other_uri(uri).scheme << ':' << other_uri(uri).content;
}

int compare_other_uri(xqsip_uri_context, const xqsip_uri *a, const xqsip_uri *b)
{
    if (a->vptr != b->vptr)
        return -1;
    if (!xq::iequals(other_uri(a).scheme, other_uri(b).scheme))
        return XQSIP_ECMPSCHEME;
    return xq::iequals(other_uri(a).content, other_uri(b).content) ? 0 : -1;
}

xqsip_uri *clone_other_uri(xq_pool *pool, const xqsip_uri *uri)
{
    xqsip_other_uri *copy = xqsip_other_uri_create(pool);
    copy->scheme = xq_str_dup(pool, other_uri(uri).scheme);
    copy->content = xq_str_dup(pool, other_uri(uri).content);
    return copy;
}

constexpr xqsip_uri_vptr other_uri_operations{
    .get_scheme = [](const xqsip_uri *uri) { return other_uri(uri).scheme; },
    .get_uri = xqsip::uri_itself,
    .print = print_other_uri,
    .compare = compare_other_uri,
    .clone = clone_other_uri,
};

} // namespace

xqsip_name_addr *xqsip_name_addr_create(xq_pool *pool, xqsip_uri *uri)
{
    auto *address = xq::pool_new<xqsip_name_addr>(pool);
    address->vptr = &name_addr_operations;
    address->uri = uri;
    return address;
}

void xqsip_name_addr_init(xqsip_name_addr *address)
{
    *address = {};
    address->vptr = &name_addr_operations;
}

void xqsip_name_addr_assign(xq_pool *pool, xqsip_name_addr *destination, const xqsip_name_addr *source)
{
    destination->display = xq_str_dup(pool, source->display);
    destination->uri = xqsip_uri_clone(pool, source->uri);
}

xqsip_other_uri *xqsip_other_uri_create(xq_pool *pool)
{
    auto *uri = xq::pool_new<xqsip_other_uri>(pool);
    uri->vptr = &other_uri_operations;
    return uri;
}

xq_str xqsip_uri_get_scheme(const xqsip_uri *uri)
{
    return uri ? uri->vptr->get_scheme(uri) : xq_str{};
}

const xqsip_uri *xqsip_uri_get_uri(const xqsip_uri *uri)
{
    return uri ? uri->vptr->get_uri(uri) : nullptr;
}

xqsip_uri *xqsip_uri_get_uri(xqsip_uri *uri)
{
    return const_cast<xqsip_uri *>(xqsip_uri_get_uri(static_cast<const xqsip_uri *>(uri)));
}

const xqsip_name_addr *xqsip_uri_as_name_addr(const xqsip_uri *uri)
{
    return uri && uri->vptr == &name_addr_operations ? &name_addr(uri) : nullptr;
}

xqsip_name_addr *xqsip_uri_as_name_addr(xqsip_uri *uri)
{
    return const_cast<xqsip_name_addr *>(xqsip_uri_as_name_addr(static_cast<const xqsip_uri *>(uri)));
}

void xqsip_uri_print(xqsip_uri_context context, const xqsip_uri *uri, xq::text_writer &out)
{
    if (uri)
        uri->vptr->print(context, uri, out);
    else
        out.fail();
}

int xqsip_uri_print(xqsip_uri_context context, const xqsip_uri *uri, std::span<char> buffer)
{
    xq::text_writer out{buffer};
    xqsip_uri_print(context, uri, out);
    return xqsip::terminated_length(out);
}

int xqsip_uri_cmp(xqsip_uri_context context, const xqsip_uri *a, const xqsip_uri *b)
{
    return a && b ? a->vptr->compare(context, a, b) : -1;
}

xqsip_uri *xqsip_uri_clone(xq_pool *pool, const xqsip_uri *uri)
{
    return uri ? uri->vptr->clone(pool, uri) : nullptr;
}

void xqsip::print_escaped_params(const xqsip_param_list &list, char first_separator, char separator,
                                 const xq_char_spec &name_spec, const xq_char_spec &value_spec, xq::text_writer &out)
{
    for (const xqsip_param &param : list) {
        xq_str_escape(out << (&param == list.front() ? first_separator : separator), param.name, name_spec);
        print_escaped_param("=", param.value, value_spec, out);
    }
}
