// Making, parsing, printing and comparing socket addresses. Ports are in host byte order throughout.
// Wherever a host may be a name, it is looked up through the system, which blocks.
#pragma once

#include <xq/bytes.hpp>
#include <xq/platform/address.hpp>
#include <xq/status.hpp>

// Buffer sizes, NUL included: an address of each family, and any address with brackets and port.
inline constexpr std::size_t XQ_INET_ADDRSTRLEN = 16;
inline constexpr std::size_t XQ_INET6_ADDRSTRLEN = 46;
inline constexpr std::size_t XQ_SOCKADDR_TEXT_SIZE = XQ_INET6_ADDRSTRLEN + 10;

inline constexpr xq_in_addr XQ_INADDR_ANY = 0;
inline constexpr xq_in_addr XQ_INADDR_NONE = 0xffffffff;

/// Dotted text in a buffer of the calling thread, valid until its next call.
const char *xq_inet_ntoa(xq_in_addr address);
/// False, and XQ_INADDR_NONE, for anything but a dotted address.
bool xq_inet_aton(xq_str text, xq_in_addr *out);
/// A numeric address into 4 or 16 bytes at `out`.
[[nodiscard]] xq_status xq_inet_pton(int family, xq_str text, void *out);
/// XQ_ETOOSMALL for a buffer below the family's size above.
xq_status xq_inet_ntop(int family, const void *address, std::span<char> buffer);

/// An empty host is the wildcard address. Only IPv4 hosts may be names.
[[nodiscard]] xq_status xq_sockaddr_init(int family, xq_sockaddr *address, xq_str host, std::uint16_t port);
[[nodiscard]] xq_status xq_sockaddr_in_init(xq_sockaddr_in *address, xq_str host, std::uint16_t port);
/// The same, keeping the port.
[[nodiscard]] xq_status xq_sockaddr_set_str_addr(int family, xq_sockaddr *address, xq_str host);
[[nodiscard]] xq_status xq_sockaddr_in_set_str_addr(xq_sockaddr_in *address, xq_str host);

/// Splits "host", "host:port", "[v6]:port" or "v6"; a missing port is 0. `family` may be XQ_AF_UNSPEC, and each out
/// pointer null.
[[nodiscard]] xq_status xq_sockaddr_parse_host_port(int family, xq_str text, xq_str *host, std::uint16_t *port,
                                                    int *found_family);
/// Splits and resolves; XQ_EIPV6NOTSUP for an IPv6 text.
[[nodiscard]] xq_status xq_sockaddr_parse(int family, xq_str text, xq_sockaddr *address);

enum xq_sockaddr_print_flags : unsigned {
    XQ_SOCKADDR_HOST_ONLY = 0,
    XQ_SOCKADDR_WITH_PORT = 1,
    /// Around an IPv6 address.
    XQ_SOCKADDR_WITH_BRACKETS = 2,
    XQ_SOCKADDR_FULL = XQ_SOCKADDR_WITH_PORT | XQ_SOCKADDR_WITH_BRACKETS,
};

/// Returns the buffer's text, NUL-terminated; empty for an address without a family.
const char *xq_sockaddr_print(const xq_sockaddr &address, std::span<char> buffer, unsigned flags);

/// By family, then address, then port: -1, 0 or 1.
int xq_sockaddr_compare(const xq_sockaddr &a, const xq_sockaddr &b);

inline bool operator==(const xq_sockaddr &a, const xq_sockaddr &b)
{
    return xq_sockaddr_compare(a, b) == 0;
}

/// Copies family and address, keeping the port of `destination`.
void xq_sockaddr_copy_addr(xq_sockaddr *destination, const xq_sockaddr &source);

/// The 4 or 16 bytes of the address; none for another family.
xq::bytes xq_sockaddr_get_addr(const xq_sockaddr &address);
std::size_t xq_sockaddr_get_addr_len(const xq_sockaddr &address);
/// The size of the family's whole record; 0 for another family.
std::size_t xq_sockaddr_get_len(const xq_sockaddr &address);
/// False for the wildcard address and for no family.
bool xq_sockaddr_has_addr(const xq_sockaddr &address);

/// 0xffff for another family.
std::uint16_t xq_sockaddr_get_port(const xq_sockaddr &address);
std::uint16_t xq_sockaddr_in_get_port(const xq_sockaddr_in &address);
xq_status xq_sockaddr_set_port(xq_sockaddr *address, std::uint16_t port);

namespace xq {

xq_sockaddr make_sockaddr(xq_in_addr address, std::uint16_t port);
/// From 4 or 16 address bytes; any other count gives an address without a family.
xq_sockaddr make_sockaddr(bytes address, std::uint16_t port);
/// The family's wildcard address.
xq_sockaddr any_sockaddr(int family, std::uint16_t port = 0);

/// Equality without regard to the ports.
bool same_host(const xq_sockaddr &a, const xq_sockaddr &b);

/// An address's text for the length of an expression: `xq::address_text{peer}.c_str()`.
class address_text {
public:
    explicit address_text(const xq_sockaddr &address, unsigned flags = XQ_SOCKADDR_FULL)
    {
        xq_sockaddr_print(address, text_, flags);
    }

    const char *c_str() const { return text_; }
    xq_str str() const { return text_; }

private:
    char text_[XQ_SOCKADDR_TEXT_SIZE];
};

} // namespace xq
