// Finding, adding and removing SDP attributes, and the values of those that the stack understands.
// Names are compared byte for byte. What is read from an attribute points into its value.
#pragma once

#include <xq/sockaddr.hpp>
#include <xqmedia/sdp/session.hpp>
#include <xqmedia/types.hpp>

#include <optional>

/// A new attribute with copies of both texts; the value has a NUL behind it.
[[nodiscard]] xqmedia_sdp_attr *xqmedia_sdp_attr_create(xq_pool *pool, xq_str name, xq_str value = {});

// Each appends the record itself; XQ_ETOOMANY when the list is full.
xq_status xqmedia_sdp_attr_add(xqmedia_sdp_attr_list &list, xqmedia_sdp_attr *attr);
xq_status xqmedia_sdp_media_add_attr(xqmedia_sdp_media *media, xqmedia_sdp_attr *attr);
xq_status xqmedia_sdp_session_add_attr(xqmedia_sdp_session *session, xqmedia_sdp_attr *attr);

// The first attribute of that name, or null. With a payload type, its value must also begin with that number.
xqmedia_sdp_attr *xqmedia_sdp_attr_find(const xqmedia_sdp_attr_list &list, xq_str name, xq_str payload_type = {});
xqmedia_sdp_attr *xqmedia_sdp_media_find_attr(const xqmedia_sdp_media *media, xq_str name, xq_str payload_type = {});

// Each removes that very record wherever the list holds it; XQ_ENOTFOUND when it does not.
xq_status xqmedia_sdp_attr_remove(xqmedia_sdp_attr_list &list, const xqmedia_sdp_attr *attr);
xq_status xqmedia_sdp_media_remove_attr(xqmedia_sdp_media *media, const xqmedia_sdp_attr *attr);

// Each removes every attribute of that name, and returns how many there were.
std::size_t xqmedia_sdp_attr_remove_all(xqmedia_sdp_attr_list &list, xq_str name);
std::size_t xqmedia_sdp_media_remove_all_attr(xqmedia_sdp_media *media, xq_str name);

/// "sendrecv", "sendonly", "recvonly" or "inactive".
xq_str xqmedia_sdp_direction_name(xqmedia_dir direction);
/// Whether it is one of those four.
bool xqmedia_sdp_attr_is_direction(const xqmedia_sdp_attr *attr);
/// As its author sees it. Both ways when no attribute says otherwise.
xqmedia_dir xqmedia_sdp_media_get_direction(const xqmedia_sdp_media *media);
/// Replaces all direction attributes by one at the end of the list.
xq_status xqmedia_sdp_media_set_direction(xq_pool *pool, xqmedia_sdp_media *media, xqmedia_dir direction);

// The readers below give XQ_EINVALIDOP for an attribute of another name.

/// "a=rtpmap:PT ENCODING/RATE[/PARAMETER]".
struct xqmedia_sdp_rtpmap {
    xq_str pt;
    xq_str enc_name;
    std::uint32_t clock_rate = 0;
    /// For audio the channel count; empty when absent.
    xq_str param;

    /// Whether the format carries DTMF digits (RFC 2833) rather than sound.
    bool is_telephone_event() const { return xq::iequals(enc_name, "telephone-event"); }
};

/// XQMEDIA_SDP_EINATTR for an empty value, XQMEDIA_SDP_EINRTPMAP for a malformed one.
[[nodiscard]] xq_status xqmedia_sdp_attr_parse_rtpmap(const xqmedia_sdp_attr *attr, xqmedia_sdp_rtpmap *out);
/// The same into a new record in the pool.
[[nodiscard]] xq_status xqmedia_sdp_attr_get_rtpmap(xq_pool *pool, const xqmedia_sdp_attr *attr,
                                                    xqmedia_sdp_rtpmap **out);
/// The rtpmap of one of the media's formats; none when it is missing or malformed.
std::optional<xqmedia_sdp_rtpmap> xqmedia_sdp_media_get_rtpmap(const xqmedia_sdp_media *media, xq_str format);
/// XQMEDIA_SDP_EINRTPMAP without encoding name or clock rate; XQMEDIA_SDP_ERTPMAPTOOLONG above 127 characters.
[[nodiscard]] xq_status xqmedia_sdp_rtpmap_to_attr(xq_pool *pool, const xqmedia_sdp_rtpmap &rtpmap,
                                                   xqmedia_sdp_attr **out);

/// "a=fmtp:PT PARAMETERS".
struct xqmedia_sdp_fmtp {
    xq_str fmt;
    xq_str fmt_param;
};

/// XQMEDIA_SDP_EINFMTP unless the value begins with digits and a blank.
[[nodiscard]] xq_status xqmedia_sdp_attr_get_fmtp(const xqmedia_sdp_attr *attr, xqmedia_sdp_fmtp *out);

/// "a=rtcp:PORT [NETWORK-TYPE ADDRESS-TYPE ADDRESS]" (RFC 3605). The texts are empty when absent.
struct xqmedia_sdp_rtcp_attr {
    std::uint16_t port = 0;
    xq_str net_type;
    xq_str addr_type;
    xq_str addr;
};

/// XQMEDIA_SDP_EINRTCP for a malformed value or a port above 65535.
[[nodiscard]] xq_status xqmedia_sdp_attr_get_rtcp(const xqmedia_sdp_attr *attr, xqmedia_sdp_rtcp_attr *out);
/// Null for an address that is neither IPv4 nor IPv6.
[[nodiscard]] xqmedia_sdp_attr *xqmedia_sdp_attr_create_rtcp(xq_pool *pool, const xq_sockaddr &address);
