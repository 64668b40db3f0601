/*
 * Converts IPv4 and IPv6 socket addresses to and from text, and reads, compares and builds them.
 * Parsing splits host from port first, then takes the host as a numeric address and, for IPv4
 * only, falls back to a name lookup. Both address forms share one union-like type whose family and
 * port lie in the same place, and much of the code reads or writes these through one form for
 * both. Ports and IPv4 addresses are stored in network byte order, while port arguments and
 * results are in host order.
 */
#include <xq/sockaddr.hpp>

#include <xq/host_lookup.hpp>
#include <xq/platform/host.hpp>
#include <xq/text_writer.hpp>

#include <algorithm>
#include <cstring>

namespace {

// The answer for an address of neither family. It is also the real port 65535, so only the family
// tells the two apart.
constexpr std::uint16_t no_port = 0xffff;

bool is_ip_family(int family)
{
    return family == XQ_AF_INET || family == XQ_AF_INET6;
}

struct host_and_port {
    xq_str host;
    xq_str port;
};

// Without brackets a port could not be told from the address, so "::1:80" is all host. In
// "[::1]:80" the bracket is at 4 and the last colon at 5, giving "::1" and "80"; in "[::1]" the
// last colon is at 2, before the bracket, so there is no port.
xq_status split_ipv6(xq_str text, host_and_port *out)
{
    *out = {.host = text};
    // Needs a text that is not empty. The caller sees to it by treating empty text as IPv4.
    if (text[0] != '[')
        return XQ_SUCCESS;

    const std::size_t bracket = text.view().find(']');
    const std::size_t colon = text.view().rfind(':');
    if (bracket == std::string_view::npos || colon == std::string_view::npos)
        return XQ_EINVAL;
    *out = {text.substr(1, bracket - 1), colon > bracket ? text.substr(colon + 1) : xq_str{}};
    return XQ_SUCCESS;
}

// For "host:80" the colon is at 4, so the second part is ":80" less its first character. Without a
// colon both searches give npos and count as equal, the whole text is the host and the port stays
// empty.
xq_status split_ipv4(xq_str text, host_and_port *out)
{
    const std::size_t colon = text.view().find(':');
    if (colon != text.view().rfind(':'))
        return XQ_EINVAL;
    *out = {text.substr(0, colon), text.substr(colon).substr(1)};
    return XQ_SUCCESS;
}

int sign_of(int difference)
{
    return (difference > 0) - (difference < 0);
}

} // namespace

const char *xq_inet_ntoa(xq_in_addr address)
{
    // One buffer for each thread: the next call on the same thread overwrites the text, so two
    // results cannot be used side by side.
    thread_local char text[XQ_INET_ADDRSTRLEN];
    xq_inet_ntop(XQ_AF_INET, &address, text);
    return text;
}

bool xq_inet_aton(xq_str text, xq_in_addr *out)
{
    *out = XQ_INADDR_NONE;
    return xq_inet_pton(XQ_AF_INET, text, out) == XQ_SUCCESS && *out != XQ_INADDR_NONE;
}

xq_status xq_inet_pton(int family, xq_str text, void *out)
{
    if (!is_ip_family(family))
        return XQ_EAFNOTSUP;
    if (text.empty() || !out)
        return XQ_EINVAL;
    // Set before parsing, so IPv4 text that is too long or malformed leaves XQ_INADDR_NONE behind.
    // An IPv6 output gets no such default.
    if (family == XQ_AF_INET)
        std::memcpy(out, &XQ_INADDR_NONE, sizeof XQ_INADDR_NONE);

    char terminated[XQ_INET6_ADDRSTRLEN];
    if (text.size() >= sizeof terminated)
        return XQ_ENAMETOOLONG;
    xq_str_ncopy_nul(terminated, text);
    // The comparison catches a NUL inside the text, where the terminated copy would end early and
    // a valid beginning would pass for the whole.
    return text == terminated && xq::platform::parse_address(family, terminated, out) ? XQ_SUCCESS : XQ_EINVAL;
}

xq_status xq_inet_ntop(int family, const void *address, std::span<char> buffer)
{
    if (!address || buffer.empty())
        return XQ_EINVAL;
    // Emptied first, so that a caller who ignores the status for a wrong family or a short buffer
    // still finds a terminated string.
    buffer[0] = '\0';
    if (!is_ip_family(family))
        return XQ_EAFNOTSUP;
    if (buffer.size() < (family == XQ_AF_INET ? XQ_INET_ADDRSTRLEN : XQ_INET6_ADDRSTRLEN))
        return XQ_ETOOSMALL;
    return xq::platform::print_address(family, address, buffer);
}

xq_status xq_sockaddr_init(int family, xq_sockaddr *address, xq_str host, std::uint16_t port)
{
    if (!address)
        return XQ_EINVAL;
    if (!is_ip_family(family))
        return XQ_EAFNOTSUP;

    // Made aside and copied over only on success, so a bad host leaves the caller's address as it
    // was.
    xq_sockaddr made = xq::any_sockaddr(family, port);
    XQ_TRY(xq_sockaddr_set_str_addr(family, &made, host));
    *address = made;
    return XQ_SUCCESS;
}

xq_status xq_sockaddr_in_init(xq_sockaddr_in *address, xq_str host, std::uint16_t port)
{
    if (!address)
        return XQ_EINVAL;
    // Must come first: setting the host rebuilds the structure and carries over nothing but the
    // port.
    address->port = xq_htons(port);
    return xq_sockaddr_in_set_str_addr(address, host);
}

xq_status xq_sockaddr_set_str_addr(int family, xq_sockaddr *address, xq_str host)
{
    if (!address)
        return XQ_EINVAL;
    if (family == XQ_AF_INET)
        return xq_sockaddr_in_set_str_addr(&address->ipv4, host);
    if (family != XQ_AF_INET6)
        return XQ_EAFNOTSUP;

    // An empty host leaves the address bytes alone, whereas the IPv4 form resets them to
    // XQ_INADDR_ANY.
    if (!host.empty() && xq_inet_pton(family, host, &address->ipv6.addr) != XQ_SUCCESS)
        return XQ_EIPV6NOTSUP;
    address->ipv6.family = XQ_AF_INET6;
    return XQ_SUCCESS;
}

xq_status xq_sockaddr_in_set_str_addr(xq_sockaddr_in *address, xq_str host)
{
    if (!address)
        return XQ_EINVAL;

    *address = {.family = XQ_AF_INET, .port = address->port, .addr = host.empty() ? XQ_INADDR_ANY : XQ_INADDR_NONE};
    // The address has been rebuilt by now, so every failure from here on leaves the port in place
    // and XQ_INADDR_NONE as the host.
    if (host.size() >= XQ_MAX_HOSTNAME)
        return XQ_EINVAL;
    // Numeric text is settled here, without a lookup.
    if (host.empty() || xq_inet_pton(XQ_AF_INET, host, &address->addr) == XQ_SUCCESS)
        return XQ_SUCCESS;

    xq_hostent found;
    XQ_TRY(xq_gethostbyname(host, &found));
    address->addr = found.addresses.front();
    return XQ_SUCCESS;
}

xq_status xq_sockaddr_parse_host_port(int family, xq_str text, xq_str *host, std::uint16_t *port, int *found_family)
{
    if (family != XQ_AF_UNSPEC && !is_ip_family(family))
        return XQ_EINVAL;
    // One colon can only set off a port, while an IPv6 address has at least two: "host:80" is
    // split as IPv4, "::1" as IPv6. Empty text comes this way whatever family was given.
    if (text.empty() || family == XQ_AF_UNSPEC)
        family = std::count(text.begin(), text.end(), ':') < 2 ? XQ_AF_INET : XQ_AF_INET6;

    host_and_port parts;
    XQ_TRY(family == XQ_AF_INET ? split_ipv4(text, &parts) : split_ipv6(text, &parts));
    const std::uint32_t number = xq_str_to_ulong(parts.port);
    // A missing port passes, as an empty range has no character that is not a digit. "80x" fails
    // on its characters and "65536" on its size.
    if (!std::all_of(parts.port.begin(), parts.port.end(), xq::is_digit) || number > UINT16_MAX)
        return XQ_EINVAL;

    // Results are written only after every check has passed, and each may be null.
    if (host)
        *host = parts.host;
    if (port)
        *port = static_cast<std::uint16_t>(number);
    if (found_family)
        *found_family = family;
    return XQ_SUCCESS;
}

xq_status xq_sockaddr_parse(int family, xq_str text, xq_sockaddr *address)
{
    if (!address)
        return XQ_EINVAL;

    xq_str host;
    std::uint16_t port = 0;
    // `family` goes in by value and is overwritten with the one found, so XQ_AF_UNSPEC is resolved
    // before the next line uses it.
    XQ_TRY(xq_sockaddr_parse_host_port(family, text, &host, &port, &family));
    return family == XQ_AF_INET6 ? XQ_EIPV6NOTSUP : xq_sockaddr_init(family, address, host, port);
}

const char *xq_sockaddr_print(const xq_sockaddr &address, std::span<char> buffer, unsigned flags)
{
    xq::text_writer out{buffer};
    char host[XQ_INET6_ADDRSTRLEN];
    // An address of neither family fails here and prints as an empty text, without a port.
    if (xq_inet_ntop(address.family(), xq_sockaddr_get_addr(address).data(), host) != XQ_SUCCESS)
        return out.c_str();

    // The brackets keep the port's colon apart from those of the address, in the form that
    // split_ipv6 reads back.
    if (address.family() == XQ_AF_INET6 && (flags & XQ_SOCKADDR_WITH_BRACKETS))
        out << '[' << host << ']';
    else
        out << host;
    if (flags & XQ_SOCKADDR_WITH_PORT)
        out << ':' << xq_sockaddr_get_port(address);
    return out.c_str();
}

// Orders by family, then address bytes, then port, so 0 means that all three agree.
int xq_sockaddr_compare(const xq_sockaddr &a, const xq_sockaddr &b)
{
    if (a.family() != b.family())
        return sign_of(a.family() - b.family());
    if (const int order = xq_str_compare(xq::as_str(xq_sockaddr_get_addr(a)), xq::as_str(xq_sockaddr_get_addr(b))))
        return sign_of(order);
    return sign_of(xq_sockaddr_get_port(a) - xq_sockaddr_get_port(b));
}

void xq_sockaddr_copy_addr(xq_sockaddr *destination, const xq_sockaddr &source)
{
    // Saved before the assignment overwrites it, and read through the IPv4 form whatever the
    // family. It is in network order, hence the conversion back before xq_sockaddr_set_port
    // converts it again.
    const std::uint16_t port = destination->ipv4.port;
    *destination = source;
    xq_sockaddr_set_port(destination, xq_ntohs(port));
}

// The result points into `address` and must not outlive it. For any other family it is empty,
// which gives xq_sockaddr_get_addr_len its 0 and makes xq_sockaddr_has_addr false.
xq::bytes xq_sockaddr_get_addr(const xq_sockaddr &address)
{
    if (address.family() == XQ_AF_INET)
        return {reinterpret_cast<const std::uint8_t *>(&address.ipv4.addr), sizeof address.ipv4.addr};
    return address.family() == XQ_AF_INET6 ? xq::bytes{address.ipv6.addr} : xq::bytes{};
}

std::size_t xq_sockaddr_get_addr_len(const xq_sockaddr &address)
{
    return xq_sockaddr_get_addr(address).size();
}

// Binding, connecting and sending to an address treat the 0 as a sign that it is unusable.
std::size_t xq_sockaddr_get_len(const xq_sockaddr &address)
{
    if (address.family() == XQ_AF_INET)
        return sizeof address.ipv4;
    return address.family() == XQ_AF_INET6 ? sizeof address.ipv6 : 0;
}

bool xq_sockaddr_has_addr(const xq_sockaddr &address)
{
    const xq::bytes host = xq_sockaddr_get_addr(address);
    return std::any_of(host.begin(), host.end(), [](std::uint8_t byte) { return byte != 0; });
}

std::uint16_t xq_sockaddr_get_port(const xq_sockaddr &address)
{
    // Both forms keep the port in the same place.
    return is_ip_family(address.family()) ? xq_sockaddr_in_get_port(address.ipv4) : no_port;
}

std::uint16_t xq_sockaddr_in_get_port(const xq_sockaddr_in &address)
{
    return xq_ntohs(address.port);
}

xq_status xq_sockaddr_set_port(xq_sockaddr *address, std::uint16_t port)
{
    if (!address || !is_ip_family(address->family()))
        return XQ_EINVAL;
    address->ipv4.port = xq_htons(port);
    return XQ_SUCCESS;
}

xq_sockaddr xq::make_sockaddr(xq_in_addr address, std::uint16_t port)
{
    xq_sockaddr made = any_sockaddr(XQ_AF_INET, port);
    made.ipv4.addr = address;
    return made;
}

xq_sockaddr xq::make_sockaddr(bytes address, std::uint16_t port)
{
    // The length alone picks the family: 4 bytes for IPv4, 16 for IPv6. be32 gives the number in
    // host order, so it is turned back into the network order that the other overload stores
    // unchanged.
    if (address.size() == sizeof(xq_in_addr))
        return make_sockaddr(xq_htonl(byte_reader{address}.be32()), port);
    if (address.size() != sizeof(xq_in6_addr))
        return {};

    xq_sockaddr made = any_sockaddr(XQ_AF_INET6, port);
    byte_reader{address}.copy_to(made.ipv6.addr);
    return made;
}

xq_sockaddr xq::any_sockaddr(int family, std::uint16_t port)
{
    // Filled in through the IPv6 form for either family, which works because the IPv4 form has its
    // family and port in the same place.
    return {.ipv6 = {.family = static_cast<std::uint16_t>(family), .port = xq_htons(port)}};
}

bool xq::same_host(const xq_sockaddr &a, const xq_sockaddr &b)
{
    // Ports are left out, so two sockets on one machine address compare equal.
    return a.family() == b.family() && as_str(xq_sockaddr_get_addr(a)) == as_str(xq_sockaddr_get_addr(b));
}
