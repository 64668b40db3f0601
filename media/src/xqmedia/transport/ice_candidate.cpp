/*
 * Turns the text of a candidate attribute into a candidate and back. The parser takes the fields
 * in their fixed order through one field_reader and fills the output only after all of them have
 * passed. The printer writes the same order and adds the related address for types other than
 * host.
 */
#include <xqmedia/transport/ice_candidate.hpp>

#include <xq/log.hpp>
#include <xqmedia/transport/media_line.hpp>
#include <xqnath/errors.hpp>

namespace {

std::optional<xq_sockaddr> parse_address(xq_str host, xq_str port_text)
{
    // A colon tells IPv6 from IPv4, as a dotted address has none. The storage fits both, and only
    // the first 16 or 4 bytes are passed on.
    const bool ipv6 = host.view().find(':') != std::string_view::npos;
    const auto port = xqmedia::parse_decimal(port_text, UINT16_MAX);
    xq_in6_addr storage{};
    if (!port || xq_inet_pton(ipv6 ? XQ_AF_INET6 : XQ_AF_INET, host, storage.data()) != XQ_SUCCESS)
        return std::nullopt;
    return xq::make_sockaddr(xq::bytes{storage}.first(ipv6 ? sizeof(xq_in6_addr) : sizeof(xq_in_addr)),
                             static_cast<std::uint16_t>(*port));
}

std::optional<xq_ice_cand_type> parse_type(xq_str name)
{
    // Names are compared without regard to case; an unknown one gives nullopt, which the caller
    // logs and refuses.
    for (const auto type :
         {XQ_ICE_CAND_TYPE_HOST, XQ_ICE_CAND_TYPE_SRFLX, XQ_ICE_CAND_TYPE_PRFLX, XQ_ICE_CAND_TYPE_RELAYED})
        if (xq::iequals(name, xq_ice_get_cand_type_name(type)))
            return type;
    return std::nullopt;
}

} // namespace

xq_status xqmedia_ice_parse_candidate(xq_str value, const char *log_sender, xq_ice_sess_cand *cand)
{
    xqmedia::field_reader fields{value};
    const xq_str foundation = fields.next();
    // A component that parse_decimal() refuses becomes 0, which the check below turns down like a
    // literal 0. What passes is 1 to 255 and fits the uint8_t.
    const std::uint32_t comp_id = xqmedia::parse_decimal(fields.next(), UINT8_MAX).value_or(0);
    const bool udp = xq::iequals(fields.next(), "UDP");
    const auto priority = xqmedia::parse_decimal(fields.next(), UINT32_MAX);
    // Each field is read by one call in sequence, because every next() moves the reader on.
    const xq_str host = fields.next();
    const auto address = parse_address(host, fields.next());
    if (foundation.empty() || comp_id == 0 || !udp || !priority || !address || !xq::iequals(fields.next(), "typ"))
        return XQNATH_EICEINCANDSDP;

    const xq_str type_name = fields.next();
    const auto type = parse_type(type_name);
    if (!type) {
        XQ_LOG(5, log_sender, "Invalid ICE candidate type %.*s in candidate", XQ_STR_ARG(type_name));
        return XQNATH_EICEINCANDSDP;
    }

    *cand = {
        .type = *type,
        .comp_id = static_cast<std::uint8_t>(comp_id),
        .foundation = foundation,
        .prio = *priority,
        .addr = *address,
    };
    return XQ_SUCCESS;
}

void xqmedia_ice_print_candidate(const xq_ice_sess_cand &cand, xq::text_writer &out)
{
    out.printf("%.*s %u UDP %u %s %u typ ", XQ_STR_ARG(cand.foundation), cand.comp_id, cand.prio,
               xq::address_text{cand.addr, XQ_SOCKADDR_HOST_ONLY}.c_str(), xq_sockaddr_get_port(cand.addr));
    if (cand.type == XQ_ICE_CAND_TYPE_HOST)
        out << xq_ice_get_cand_type_name(cand.type);
    else
        out.printf("%s raddr %s rport %d", xq_ice_get_cand_type_name(cand.type),
                   xq::address_text{cand.rel_addr, XQ_SOCKADDR_HOST_ONLY}.c_str(), xq_sockaddr_get_port(cand.rel_addr));
}
