/*
 * Teaches the SIP message code to read, print and find the Event and Subscription-State headers.
 * Parsing creates a header in the context's pool, reads its first token, sorts the known
 * parameters into fields and leaves the others in a list, and printing writes them back in a fixed
 * order. The operations tables tie the print functions and the text members to their header type.
 * Both parse functions take effect only once xqsip_evsub_init_parser has registered them.
 */
#include <xqsip-simple/event_headers.hpp>

#include <xqsip/message/grammar.hpp>
#include <xqsip/message/header_operations.hpp>

namespace {

constexpr xqsip_hdr_name event_names{"Event", "o"};
constexpr xqsip_hdr_name sub_state_names{"Subscription-State"};

void print_event(const xqsip_event_hdr &hdr, xq::text_writer &out)
{
    xqsip::print_hdr_name(hdr, out) << hdr.event_type;
    xqsip::print_hdr_param(";id=", hdr.id_param, out);
    out << hdr.other_params;
}

void print_sub_state(const xqsip_sub_state_hdr &hdr, xq::text_writer &out)
{
    xqsip::print_hdr_name(hdr, out) << hdr.sub_state;
    xqsip::print_hdr_param(";reason=", hdr.reason_param, out);
    // Zero is a real value and is printed as ";expires=0"; only the negative default, which means
    // absent, prints nothing.
    if (hdr.expires_param >= 0)
        out << ";expires=" << hdr.expires_param;
    if (hdr.retry_after >= 0)
        out << ";retry-after=" << hdr.retry_after;
    out << hdr.other_params;
}

xqsip_hdr *parse_event(xqsip_parse_ctx &context)
{
    xqsip_event_hdr *hdr = xqsip_event_hdr_create(context.pool);
    hdr->event_type = xq_scan_get(context.scanner, xqsip_parser_const().token);
    xqsip_parse_params(context, hdr->other_params, [hdr](const xqsip_name_value &param) {
        if (param.is("id"))
            hdr->id_param = param.value;
        // Tells xqsip_parse_params whether the parameter has been taken. One that is not belongs
        // in other_params, so a known parameter must give true, or printing would write it twice.
        return param.is("id");
    });
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

xqsip_hdr *parse_sub_state(xqsip_parse_ctx &context)
{
    xqsip_sub_state_hdr *hdr = xqsip_sub_state_hdr_create(context.pool);
    hdr->sub_state = xq_scan_get(context.scanner, xqsip_parser_const().token);
    xqsip_parse_params(context, hdr->other_params, [hdr](const xqsip_name_value &param) {
        if (param.is("reason"))
            hdr->reason_param = param.value;
        else if (param.gives("expires"))
            hdr->expires_param = xqsip_to_interval(param.value);
        else if (param.gives("retry-after"))
            hdr->retry_after = xqsip_to_interval(param.value);
        else
            return false;
        return true;
    });
    xqsip_parse_end_hdr(context.scanner);
    return hdr;
}

} // namespace

constexpr xqsip_hdr_vptr xqsip_event_hdr::operations =
    xqsip::hdr_operations<xqsip_event_hdr, print_event, &xqsip_event_hdr::event_type, &xqsip_event_hdr::id_param,
                          &xqsip_event_hdr::other_params>;

constexpr xqsip_hdr_vptr xqsip_sub_state_hdr::operations =
    xqsip::hdr_operations<xqsip_sub_state_hdr, print_sub_state, &xqsip_sub_state_hdr::sub_state,
                          &xqsip_sub_state_hdr::reason_param, &xqsip_sub_state_hdr::other_params>;

xqsip_event_hdr *xqsip_event_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_event_hdr>(pool, event_names);
}

xqsip_sub_state_hdr *xqsip_sub_state_hdr_create(xq_pool *pool)
{
    return xqsip::hdr_new<xqsip_sub_state_hdr>(pool, sub_state_names);
}

xqsip_event_hdr *xqsip_msg_find_event_hdr(const xqsip_msg *msg)
{
    // Both headers go under XQSIP_H_OTHER, so it is the template argument that tells them apart.
    return xqsip_msg_find_hdr<xqsip_event_hdr>(msg, XQSIP_H_OTHER);
}

xqsip_sub_state_hdr *xqsip_msg_find_sub_state_hdr(const xqsip_msg *msg)
{
    return xqsip_msg_find_hdr<xqsip_sub_state_hdr>(msg, XQSIP_H_OTHER);
}

xq_status xqsip_evsub_init_parser()
{
    XQ_TRY(xqsip_register_hdr_parser(event_names.full, event_names.compact, parse_event));
    // Unlike Event with its "o", this header has no compact form, hence the empty name.
    return xqsip_register_hdr_parser(sub_state_names.full, {}, parse_sub_state);
}
