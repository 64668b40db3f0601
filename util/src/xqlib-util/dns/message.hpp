// DNS messages (RFC 1035 4): writing a query, parsing and copying what comes back.
#pragma once

#include <xq/bytes.hpp>
#include <xq/platform/address.hpp>
#include <xq/status.hpp>

inline constexpr std::size_t XQ_DNS_HEADER_SIZE = 12;
/// Over UDP, without EDNS.
inline constexpr std::size_t XQ_DNS_MAX_MESSAGE_SIZE = 512;
/// The longest dotted name that 255 bytes on the wire can spell (RFC 1035 2.3.4).
inline constexpr std::size_t XQ_DNS_MAX_NAME_LENGTH = 253;
inline constexpr std::uint16_t XQ_DNS_CLASS_IN = 1;

enum xq_dns_type : std::uint16_t {
    XQ_DNS_TYPE_A = 1,
    XQ_DNS_TYPE_NS = 2,
    XQ_DNS_TYPE_CNAME = 5,
    XQ_DNS_TYPE_PTR = 12,
    XQ_DNS_TYPE_MX = 15,
    XQ_DNS_TYPE_TXT = 16,
    XQ_DNS_TYPE_AAAA = 28,
    XQ_DNS_TYPE_SRV = 33,
    XQ_DNS_TYPE_NAPTR = 35,
};

/// "A", "SRV" and so on, or "(Unknown)".
const char *xq_dns_get_type_name(xq_dns_type type);

/// Parsed names are dotted text without a trailing dot.
struct xq_dns_parsed_query {
    xq_str name;
    xq_dns_type type{};
    std::uint16_t dns_class = 0;
};

struct xq_dns_parsed_rr {
    xq_str name;
    xq_dns_type type{};
    std::uint16_t dns_class = 0;
    /// In seconds.
    std::uint32_t ttl = 0;
    std::uint16_t data_length = 0;

    // The data; which members are filled depends on the type.
    /// Of the types that are not decoded.
    xq::bytes raw_data;
    /// A.
    xq_in_addr address = 0;
    /// AAAA.
    xq_in6_addr address6{};
    /// NS, CNAME, PTR and SRV.
    xq_str target;
    // SRV.
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
};

/// Lies, with all that it points to, in one pool. The header's counts are the sizes of the sections.
struct xq_dns_parsed_packet {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::span<const xq_dns_parsed_query> questions;
    std::span<const xq_dns_parsed_rr> answers;
    std::span<const xq_dns_parsed_rr> authority;
    std::span<const xq_dns_parsed_rr> additional;

    bool is_response() const;
    /// The response code as a status: success, XQLIB_UTIL_EDNS_NXDOMAIN and so on.
    xq_status status() const;
};

/// Writes a recursive query with one question and tells its size. The name may end with a dot.
/// XQ_EINVAL for type 0, an empty label or one over 63 bytes; XQ_ENAMETOOLONG; XQLIB_UTIL_EDNSQRYTOOSMALL.
[[nodiscard]] xq_status xq_dns_make_query(xq::mutable_bytes buffer, std::size_t *size, std::uint16_t id,
                                          xq_dns_type type, xq_str name);

/// Nothing in the result points into `message`. What a pool that is out of memory throws passes through.
/// XQLIB_UTIL_EDNSINSIZE for a cut or ill-sized part, XQLIB_UTIL_EDNSINNAMEPTR for a bad name, XQLIB_UTIL_EDNSINCLASS.
[[nodiscard]] xq_status xq_dns_parse_packet(xq_pool *pool, xq::bytes message, xq_dns_parsed_packet **out);

/// The most that parsing a message of XQ_DNS_MAX_MESSAGE_SIZE bytes takes from its pool.
extern const std::size_t XQ_DNS_MAX_PARSED_SIZE;

/// The sections that a copy leaves out.
enum xq_dns_dup_flags : unsigned {
    XQ_DNS_NO_QUESTIONS = 1,
    XQ_DNS_NO_ANSWERS = 2,
    XQ_DNS_NO_AUTHORITY = 4,
    XQ_DNS_NO_ADDITIONAL = 8,
};

/// A deep copy, in which names that differ at most in letter case may share their text.
[[nodiscard]] xq_dns_parsed_packet *xq_dns_packet_dup(xq_pool *pool, const xq_dns_parsed_packet &packet,
                                                      unsigned flags);
