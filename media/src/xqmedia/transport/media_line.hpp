// What streams and transports ask of an SDP media line.
#pragma once

#include <xqlib-util/scanner.hpp>
#include <xqmedia/sdp/attributes.hpp>

#include <bitset>
#include <optional>

enum xqmedia_tp_proto {
    XQMEDIA_TP_PROTO_NONE,
    XQMEDIA_TP_PROTO_RTP_AVP,
    XQMEDIA_TP_PROTO_RTP_SAVP,
    XQMEDIA_TP_PROTO_OTHER,
};

namespace xqmedia {

inline constexpr xq_str plain_profile = "RTP/AVP";
inline constexpr xq_str secure_profile = "RTP/SAVP";

xqmedia_tp_proto protocol_of(const xqmedia_sdp_media &line);

/// For a transport that speaks plain RTP only: unless the media options waive the check, any other protocol on either
/// side deactivates the local line and gives XQMEDIA_SDP_EINPROTO. `remote` may be null.
[[nodiscard]] xq_status require_plain_rtp(unsigned media_options, xqmedia_sdp_session *local,
                                          const xqmedia_sdp_session *remote, unsigned media_index);

/// RTP payload types, by number.
using payload_types = std::bitset<128>;

/// Every type: what a transport accepts before it has seen a negotiated session.
inline payload_types any_payload_type()
{
    return payload_types{}.set();
}

/// The formats of the line in either description: the peer may number them by the offer or by the answer.
payload_types payload_types_of(const xqmedia_sdp_session &local, const xqmedia_sdp_session &remote,
                               unsigned media_index);

/// The family of "IP4" or "IP6", in any letter case; else XQ_AF_UNSPEC.
int family_of_addr_type(xq_str addr_type);

/// Where RTCP goes when nothing says otherwise (RFC 3550 11).
xq_sockaddr next_port(const xq_sockaddr &rtp);
/// Where the line's RTCP goes: RFC 3605 a=rtcp may name another port, or another host too; else the port above RTP.
xq_sockaddr rtcp_address_of(const xqmedia_sdp_media &line, const xq_sockaddr &rtp);

/// None unless the text is all decimal digits, and their value at most `max`.
std::optional<std::uint32_t> parse_decimal(xq_str text, std::uint32_t max);

/// Splits an attribute's value. What is missing comes out empty.
class field_reader {
public:
    explicit field_reader(xq_str value);

    /// The text up to the next of the delimiters, without the blanks before and behind it.
    xq_str next(xq_str delimiters = " \t");
    /// Consumes the character if it comes next.
    bool accept(char delimiter) { return xq_scan_accept(&scanner_, delimiter); }
    bool at_end() const { return scanner_.current() == '\0'; }

private:
    xq_scanner scanner_;
};

} // namespace xqmedia
