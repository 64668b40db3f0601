// How each standard header prints, and with that its operation table.
#include <xqsip/message/header_operations.hpp>

#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/print_internal.hpp>

using xqsip::hdr_operations;
using xqsip::print_hdr_name;
using xqsip::print_verbatim_param;

namespace {

void print_string(const xqsip_generic_string_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.value;
}

void print_int(const xqsip_generic_int_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.value;
}

void print_array(const xqsip_generic_array_hdr &hdr, xq::text_writer &out)
{
    out << xqsip::name_to_print({hdr.name, hdr.short_name}) << ':';
    xq_str separator = " ";
    for (const xq_str value : hdr.values)
        if (!value.empty())
            out << std::exchange(separator, ", ") << value;
}

void print_clen(const xqsip_clen_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.length;
}

void print_ctype(const xqsip_ctype_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.media;
}

void print_cseq(const xqsip_cseq_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.number << ' ' << hdr.method.name;
}

void print_thousandths(int value, xq::text_writer &out)
{
    out << value / 1000;
    if (value % 1000 != 0)
        out << '.';
    for (int fraction = value % 1000; fraction != 0; fraction = fraction % 100 * 10)
        out << fraction / 100;
}

void print_contact(const xqsip_contact_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out);
    if (hdr.star) {
        out << '*';
        return;
    }
    xqsip_uri_print(XQSIP_URI_IN_CONTACT_HDR, hdr.uri, out);
    if (hdr.q1000 > 0)
        print_thousandths(hdr.q1000, out << ";q=");
    if (hdr.expires >= 0)
        out << ";expires=" << hdr.expires;
    out << hdr.other_params;
}

void print_fromto(const xqsip_fromto_hdr &hdr, xq::text_writer &out)
{
    xqsip_uri_print(XQSIP_URI_IN_FROMTO_HDR, hdr.uri, print_hdr_name(hdr, out));
    print_verbatim_param(";tag=", hdr.tag, out);
    out << hdr.other_params;
}

void print_routing(const xqsip_routing_hdr &hdr, xq::text_writer &out)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(hdr.name_addr.uri);
    if (uri && xqsip_param_find(uri->other_params, "hide"))
        return;
    xqsip_uri_print(XQSIP_URI_IN_ROUTING_HDR, &hdr.name_addr, print_hdr_name(hdr, out));
    out << hdr.other_params;
}

void print_via_params(const xqsip_via_hdr &hdr, xq::text_writer &out)
{
    if (hdr.ttl >= 0)
        out << ";ttl=" << hdr.ttl;
    if (hdr.rport >= 0)
        out << ";rport";
    if (hdr.rport > 0)
        out << '=' << hdr.rport;
    if (!hdr.maddr.empty())
        xqsip_host_print(hdr.maddr, out << ";maddr=");
    if (!hdr.received.empty())
        out << ";received=" << hdr.received;
    print_verbatim_param(";branch=", hdr.branch, out);
    for (const xqsip_param &param : hdr.other_params) {
        xqsip::print_escaped_param(";", param.name, xqsip::chars.via_param, out);
        print_verbatim_param("=", param.value, out);
    }
}

void print_via(const xqsip_via_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << "SIP/2.0/";
    for (const char c : hdr.transport)
        out << xq::to_upper(c);
    xqsip_host_print(hdr.sent_by.host, out << ' ');
    if (hdr.sent_by.port != 0)
        out << ':' << hdr.sent_by.port;
    print_via_params(hdr, out);
}

void print_retry_after(const xqsip_retry_after_hdr &hdr, xq::text_writer &out)
{
    print_hdr_name(hdr, out) << hdr.seconds;
    if (!hdr.comment.empty()) {
        if (hdr.comment.view().starts_with('(') && hdr.comment.view().ends_with(')'))
            out << hdr.comment;
        else
            out << '(' << hdr.comment << ')';
        if (!hdr.params.empty())
            out << ' ';
    }
    out << hdr.params;
}

} // namespace

constexpr xqsip_hdr_vptr xqsip_generic_string_hdr::operations =
    hdr_operations<xqsip_generic_string_hdr, print_string, &xqsip_generic_string_hdr::value>;

constexpr xqsip_hdr_vptr xqsip_generic_int_hdr::operations = hdr_operations<xqsip_generic_int_hdr, print_int>;

constexpr xqsip_hdr_vptr xqsip_generic_array_hdr::operations =
    hdr_operations<xqsip_generic_array_hdr, print_array, &xqsip_generic_array_hdr::values>;

constexpr xqsip_hdr_vptr xqsip_clen_hdr::operations = hdr_operations<xqsip_clen_hdr, print_clen>;

constexpr xqsip_hdr_vptr xqsip_ctype_hdr::operations =
    hdr_operations<xqsip_ctype_hdr, print_ctype, &xqsip_ctype_hdr::media>;

constexpr xqsip_hdr_vptr xqsip_cseq_hdr::operations =
    hdr_operations<xqsip_cseq_hdr, print_cseq, &xqsip_cseq_hdr::method>;

constexpr xqsip_hdr_vptr xqsip_contact_hdr::operations =
    hdr_operations<xqsip_contact_hdr, print_contact, &xqsip_contact_hdr::uri, &xqsip_contact_hdr::other_params>;

constexpr xqsip_hdr_vptr xqsip_fromto_hdr::operations =
    hdr_operations<xqsip_fromto_hdr, print_fromto, &xqsip_fromto_hdr::uri, &xqsip_fromto_hdr::tag,
                   &xqsip_fromto_hdr::other_params>;

constexpr xqsip_hdr_vptr xqsip_routing_hdr::operations =
    hdr_operations<xqsip_routing_hdr, print_routing, &xqsip_routing_hdr::name_addr, &xqsip_routing_hdr::other_params>;

constexpr xqsip_hdr_vptr xqsip_via_hdr::operations =
    hdr_operations<xqsip_via_hdr, print_via, &xqsip_via_hdr::transport, &xqsip_via_hdr::sent_by, &xqsip_via_hdr::maddr,
                   &xqsip_via_hdr::received, &xqsip_via_hdr::branch, &xqsip_via_hdr::other_params,
                   &xqsip_via_hdr::comment>;

constexpr xqsip_hdr_vptr xqsip_retry_after_hdr::operations =
    hdr_operations<xqsip_retry_after_hdr, print_retry_after, &xqsip_retry_after_hdr::params,
                   &xqsip_retry_after_hdr::comment>;
