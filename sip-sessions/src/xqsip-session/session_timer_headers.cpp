/*
 * Teaches the message layer the Session-Expires and Min-SE headers: how to parse, print, create
 * and find them. The parsers build their headers with the same create functions that outgoing
 * messages use, so both kinds share names and operations. xqsip_timer_register_headers has to run
 * before a received message can yield these types for the find functions.
 */
#include <xqsip-session/session_timer_headers.hpp>

#include <xqsip/message/grammar.hpp>
#include <xqsip/message/header_operations.hpp>

namespace {

// Only Session-Expires has a compact form, so Min-SE is registered with an empty one.
constexpr xqsip_hdr_name sess_expires_names{"Session-Expires", "x"};
constexpr xqsip_hdr_name min_se_names{"Min-SE"};

void print_sess_expires(const xqsip_sess_expires_hdr &hdr, xq::text_writer &out)
{
    xqsip::print_hdr_name(hdr, out) << hdr.sess_expires;
    xqsip::print_hdr_param(";refresher=", hdr.refresher, out);
    out << hdr.other_params;
}

void print_min_se(const xqsip_min_se_hdr &hdr, xq::text_writer &out)
{
    xqsip::print_hdr_name(hdr, out) << hdr.min_se << hdr.other_params;
}

std::uint32_t parse_seconds(const xqsip_parse_ctx &context)
{
    // The interval saturates at INT32_MAX, so the cast keeps its value.
    return static_cast<std::uint32_t>(xqsip_parse_interval(context.scanner));
}

xqsip_hdr *parse_sess_expires(xqsip_parse_ctx &context)
{
    xqsip_sess_expires_hdr *hdr = xqsip_sess_expires_hdr_create(context.pool, parse_seconds(context));
    // The callback claims the refresher by returning true, which keeps it out of other_params;
    // otherwise printing, which writes both, would repeat it.
    xqsip_parse_params(context, hdr->other_params, [hdr](const xqsip_name_value &param) {
        if (param.is("refresher"))
            hdr->refresher = param.value;
        return param.is("refresher");
    });
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

xqsip_hdr *parse_min_se(xqsip_parse_ctx &context)
{
    xqsip_min_se_hdr *hdr = xqsip_min_se_hdr_create(context.pool, parse_seconds(context));
    xqsip_parse_params(context, hdr->other_params);
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

} // namespace

constexpr xqsip_hdr_vptr xqsip_sess_expires_hdr::operations =
    xqsip::hdr_operations<xqsip_sess_expires_hdr, print_sess_expires, &xqsip_sess_expires_hdr::refresher,
                          &xqsip_sess_expires_hdr::other_params>;

constexpr xqsip_hdr_vptr xqsip_min_se_hdr::operations =
    xqsip::hdr_operations<xqsip_min_se_hdr, print_min_se, &xqsip_min_se_hdr::other_params>;

xqsip_sess_expires_hdr *xqsip_sess_expires_hdr_create(xq_pool *pool, std::uint32_t seconds, xq_str refresher)
{
    auto *hdr = xqsip::hdr_new<xqsip_sess_expires_hdr>(pool, sess_expires_names);
    hdr->sess_expires = seconds;
    // Only refers to the caller's text, which must outlive the header; the literals "uac" and
    // "uas" do.
    hdr->refresher = refresher;
    return hdr;
}

xqsip_min_se_hdr *xqsip_min_se_hdr_create(xq_pool *pool, std::uint32_t seconds)
{
    auto *hdr = xqsip::hdr_new<xqsip_min_se_hdr>(pool, min_se_names);
    hdr->min_se = seconds;
    return hdr;
}

xqsip_sess_expires_hdr *xqsip_sess_expires_hdr_find(const xqsip_hdr_list &headers)
{
    // Both headers are looked up under the id XQSIP_H_OTHER, so the template type is what tells
    // them apart.
    return xqsip_hdr_find<xqsip_sess_expires_hdr>(headers, XQSIP_H_OTHER);
}

xqsip_min_se_hdr *xqsip_min_se_hdr_find(const xqsip_hdr_list &headers)
{
    return xqsip_hdr_find<xqsip_min_se_hdr>(headers, XQSIP_H_OTHER);
}

xq_status xqsip_timer_register_headers()
{
    // If this fails, Min-SE is not registered either.
    XQ_TRY(xqsip_register_hdr_parser(sess_expires_names.full, sess_expires_names.compact, parse_sess_expires));
    return xqsip_register_hdr_parser(min_se_names.full, {}, parse_min_se);
}
