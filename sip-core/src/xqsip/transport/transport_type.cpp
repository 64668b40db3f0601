#include <xqsip/transport/transport_type.hpp>

#include <xq/platform/address.hpp>

#include <algorithm>

namespace {

struct type_row {
    xqsip_transport_type type;
    int default_port;
    const char *name;
    const char *description;
    unsigned flags;
};

constexpr unsigned reliable_and_secure = XQSIP_TRANSPORT_RELIABLE | XQSIP_TRANSPORT_SECURE;

constexpr type_row type_table[] = {
    {XQSIP_TRANSPORT_UNSPECIFIED, 0, "Unspecified", "Unspecified", 0},
    {XQSIP_TRANSPORT_UDP, 5060, "UDP", "UDP transport", XQSIP_TRANSPORT_DATAGRAM},
    {XQSIP_TRANSPORT_TCP, 5060, "TCP", "TCP transport", XQSIP_TRANSPORT_RELIABLE},
    {XQSIP_TRANSPORT_TLS, 5061, "TLS", "TLS transport", reliable_and_secure},
    {XQSIP_TRANSPORT_SCTP, 5060, "SCTP", "SCTP transport", XQSIP_TRANSPORT_RELIABLE},
    {XQSIP_TRANSPORT_LOOP, 15060, "LOOP", "Loopback transport", XQSIP_TRANSPORT_RELIABLE},
    {XQSIP_TRANSPORT_LOOP_DGRAM, 15060, "LOOP-DGRAM", "Loopback datagram transport", XQSIP_TRANSPORT_DATAGRAM},
    {XQSIP_TRANSPORT_UDP6, 5060, "UDP", "UDP IPv6 transport", XQSIP_TRANSPORT_DATAGRAM},
    {XQSIP_TRANSPORT_TCP6, 5060, "TCP", "TCP IPv6 transport", XQSIP_TRANSPORT_RELIABLE},
    {XQSIP_TRANSPORT_TLS6, 5061, "TLS", "TLS IPv6 transport", reliable_and_secure},
};

template <class Predicate>
const type_row &first_row(Predicate matches)
{
    const type_row *row = std::ranges::find_if(type_table, matches);
    return row != std::end(type_table) ? *row : type_table[XQSIP_TRANSPORT_UNSPECIFIED];
}

const type_row &row_of(xqsip_transport_type type)
{
    return first_row([type](const type_row &row) { return row.type == type; });
}

} // namespace

int xqsip_transport_get_default_port(xqsip_transport_type type)
{
    return row_of(type).default_port;
}

unsigned xqsip_transport_get_flag(xqsip_transport_type type)
{
    return row_of(type).flags;
}

const char *xqsip_transport_get_type_name(xqsip_transport_type type)
{
    return row_of(type).name;
}

const char *xqsip_transport_get_type_desc(xqsip_transport_type type)
{
    return row_of(type).description;
}

xqsip_transport_type xqsip_transport_get_type_from_name(xq_str name)
{
    return first_row([name](const type_row &row) { return xq::iequals(row.name, name); }).type;
}

xqsip_transport_type xqsip_transport_get_type_from_flag(unsigned flags)
{
    return first_row([flags](const type_row &row) { return row.flags == flags; }).type;
}

int xqsip_transport_type_get_af(xqsip_transport_type type)
{
    return type & XQSIP_TRANSPORT_IPV6 ? XQ_AF_INET6 : XQ_AF_INET;
}
