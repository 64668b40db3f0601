#include <xqsip/message/headers.hpp>

#include <xqsip/message/header_operations.hpp>

#include <algorithm>

using xqsip::hdr_new;

namespace {

template <class Hdr>
void init_in_place(Hdr *hdr, xqsip_hdr_type type)
{
    *hdr = {};
    xqsip_hdr_init(hdr, type, &Hdr::operations);
}

/// Without a name it stays "_Unknown-Header".
void set_name(xqsip_hdr *hdr, xq_str name)
{
    if (!name.empty())
        hdr->name = hdr->short_name = name;
}

xqsip_generic_int_hdr *create_int_hdr(xq_pool *pool, xqsip_hdr_type type, std::int32_t value)
{
    auto *hdr = hdr_new<xqsip_generic_int_hdr>(pool, type);
    hdr->value = value;
    return hdr;
}

xqsip_routing_hdr *create_routing_hdr(xq_pool *pool, xqsip_hdr_type type)
{
    auto *hdr = hdr_new<xqsip_routing_hdr>(pool, type);
    xqsip_name_addr_init(&hdr->name_addr);
    return hdr;
}

} // namespace

xqsip_generic_string_hdr *xqsip_generic_string_hdr_create(xq_pool *pool, xq_str name, xq_str value)
{
    auto *hdr = xq::pool_new<xqsip_generic_string_hdr>(pool);
    xqsip_generic_string_hdr_init(hdr, xq_str_dup(pool, name), xq_str_dup(pool, value));
    return hdr;
}

void xqsip_generic_string_hdr_init(xqsip_generic_string_hdr *hdr, xq_str name, xq_str value)
{
    init_in_place(hdr, XQSIP_H_OTHER);
    set_name(hdr, name);
    hdr->value = value;
}

xqsip_cid_hdr *xqsip_cid_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_cid_hdr>(pool, XQSIP_H_CALL_ID);
}

xqsip_generic_string_hdr *xqsip_warning_hdr_create(xq_pool *pool, unsigned code, xq_str host, xq_str text)
{
    constexpr std::size_t room_for_code_and_quotes = 16;
    xq::text_writer value{xq::pool_buffer<char>(pool, room_for_code_and_quotes + host.size() + text.size())};
    value << code << ' ' << host << " \"" << text << '"';

    auto *hdr = hdr_new<xqsip_generic_string_hdr>(pool, xqsip_hdr_names[XQSIP_H_WARNING]);
    hdr->value = value.str();
    return hdr;
}

xqsip_generic_string_hdr *xqsip_warning_hdr_create_from_status(xq_pool *pool, xq_str host, xq_status status)
{
    return xqsip_warning_hdr_create(pool, XQSIP_WARNING_MISCELLANEOUS, host, xq::status_text{status}.c_str());
}

xqsip_generic_int_hdr *xqsip_expires_hdr_create(xq_pool *pool, std::int32_t value)
{
    return create_int_hdr(pool, XQSIP_H_EXPIRES, value);
}

xqsip_generic_int_hdr *xqsip_max_fwd_hdr_create(xq_pool *pool, std::int32_t value)
{
    return create_int_hdr(pool, XQSIP_H_MAX_FORWARDS, value);
}

xqsip_generic_int_hdr *xqsip_min_expires_hdr_create(xq_pool *pool, std::int32_t value)
{
    return create_int_hdr(pool, XQSIP_H_MIN_EXPIRES, value);
}

xqsip_generic_array_hdr *xqsip_accept_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_generic_array_hdr>(pool, XQSIP_H_ACCEPT);
}

xqsip_generic_array_hdr *xqsip_allow_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_generic_array_hdr>(pool, XQSIP_H_ALLOW);
}

xqsip_generic_array_hdr *xqsip_require_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_generic_array_hdr>(pool, XQSIP_H_REQUIRE);
}

xqsip_generic_array_hdr *xqsip_supported_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_generic_array_hdr>(pool, XQSIP_H_SUPPORTED);
}

xqsip_generic_array_hdr *xqsip_unsupported_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_generic_array_hdr>(pool, XQSIP_H_UNSUPPORTED);
}

xqsip_generic_array_hdr *xqsip_generic_array_hdr_create(xq_pool *pool, xq_str name)
{
    auto *hdr = xq::pool_new<xqsip_generic_array_hdr>(pool);
    xqsip_generic_array_hdr_init(pool, hdr, name);
    return hdr;
}

void xqsip_generic_array_hdr_init(xq_pool *pool, xqsip_generic_array_hdr *hdr, xq_str name)
{
    init_in_place(hdr, XQSIP_H_OTHER);
    set_name(hdr, xq_str_dup(pool, name));
}

bool xqsip_generic_array_hdr_contains(const xqsip_generic_array_hdr *hdr, xq_str value)
{
    return hdr && std::ranges::any_of(hdr->values, [value](xq_str listed) { return xq::iequals(listed, value); });
}

xqsip_clen_hdr *xqsip_clen_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_clen_hdr>(pool, XQSIP_H_CONTENT_LENGTH);
}

xqsip_ctype_hdr *xqsip_ctype_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_ctype_hdr>(pool, XQSIP_H_CONTENT_TYPE);
}

void xqsip_ctype_hdr_init(xqsip_ctype_hdr *hdr)
{
    init_in_place(hdr, XQSIP_H_CONTENT_TYPE);
}

xqsip_cseq_hdr *xqsip_cseq_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_cseq_hdr>(pool, XQSIP_H_CSEQ);
}

xqsip_contact_hdr *xqsip_contact_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_contact_hdr>(pool, XQSIP_H_CONTACT);
}

void xqsip_contact_hdr_init(xqsip_contact_hdr *hdr)
{
    init_in_place(hdr, XQSIP_H_CONTACT);
}

xqsip_fromto_hdr *xqsip_from_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_fromto_hdr>(pool, XQSIP_H_FROM);
}

xqsip_fromto_hdr *xqsip_to_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_fromto_hdr>(pool, XQSIP_H_TO);
}

void xqsip_from_hdr_init(xqsip_fromto_hdr *hdr)
{
    init_in_place(hdr, XQSIP_H_FROM);
}

void xqsip_to_hdr_init(xqsip_fromto_hdr *hdr)
{
    init_in_place(hdr, XQSIP_H_TO);
}

xqsip_fromto_hdr *xqsip_fromto_hdr_set_from(xqsip_fromto_hdr *hdr)
{
    xqsip_hdr_set_type(hdr, XQSIP_H_FROM);
    return hdr;
}

xqsip_fromto_hdr *xqsip_fromto_hdr_set_to(xqsip_fromto_hdr *hdr)
{
    xqsip_hdr_set_type(hdr, XQSIP_H_TO);
    return hdr;
}

xqsip_routing_hdr *xqsip_route_hdr_create(xq_pool *pool)
{
    return create_routing_hdr(pool, XQSIP_H_ROUTE);
}

xqsip_routing_hdr *xqsip_rr_hdr_create(xq_pool *pool)
{
    return create_routing_hdr(pool, XQSIP_H_RECORD_ROUTE);
}

xqsip_routing_hdr *xqsip_routing_hdr_set_route(xqsip_routing_hdr *hdr)
{
    xqsip_hdr_set_type(hdr, XQSIP_H_ROUTE);
    return hdr;
}

xqsip_via_hdr *xqsip_via_hdr_create(xq_pool *pool)
{
    return hdr_new<xqsip_via_hdr>(pool, XQSIP_H_VIA);
}

void xqsip_via_hdr_init(xqsip_via_hdr *hdr)
{
    init_in_place(hdr, XQSIP_H_VIA);
}

xqsip_retry_after_hdr *xqsip_retry_after_hdr_create(xq_pool *pool, std::int32_t seconds)
{
    auto *hdr = hdr_new<xqsip_retry_after_hdr>(pool, XQSIP_H_RETRY_AFTER);
    hdr->seconds = seconds;
    return hdr;
}
