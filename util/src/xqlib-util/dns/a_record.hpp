// The IPv4 addresses that a DNS response gives for the name that was asked.
#pragma once

#include <xq/array.hpp>
#include <xq/host_lookup.hpp>
#include <xqlib-util/dns/message.hpp>

inline constexpr std::size_t XQ_DNS_MAX_IP_IN_A_REC = 8;

/// Holds its own names, so it outlives the response and may be copied.
class xq_dns_a_record {
public:
    /// The name that was asked.
    xq_str name() const { return {names_.data(), name_length_}; }
    /// The target of the first CNAME record, or empty.
    xq_str alias() const { return {names_.data() + name_length_, alias_length_}; }

    /// XQ_ENAMETOOLONG when the two together have more than XQ_MAX_HOSTNAME characters.
    xq_status set_names(xq_str name, xq_str alias = {});

    xq::fixed_vector<xq_in_addr, XQ_DNS_MAX_IP_IN_A_REC> addresses;

private:
    std::array<char, XQ_MAX_HOSTNAME> names_{};
    std::size_t name_length_ = 0;
    std::size_t alias_length_ = 0;
};

/// Follows CNAME records from the response's question to its addresses; on success there is at least one.
///
/// Fails with the response's own status, XQLIB_UTIL_EDNSNOANSWERREC when the chain breaks off, XQLIB_UTIL_EDNSINANSWER
/// when there is no question or the chain loops or ends in another type, or XQ_ENAMETOOLONG.
[[nodiscard]] xq_status xq_dns_parse_a_response(const xq_dns_parsed_packet &response, xq_dns_a_record *record);
