// The in-memory form of a session description (RFC 4566).
//
// Every record lives in a pool of the caller's and nothing is freed on its own. Texts point into a pool or, after
// parsing, into the parsed buffer; the clone functions copy all of them, so a clone depends on its pool alone.
#pragma once

#include <xq/array.hpp>
#include <xq/status.hpp>

#include <cstdint>

struct xq_pool;

inline constexpr std::size_t XQMEDIA_MAX_SDP_FMT = 32;
inline constexpr std::size_t XQMEDIA_MAX_SDP_BANDW = 4;
inline constexpr std::size_t XQMEDIA_MAX_SDP_ATTR = 68;
inline constexpr std::size_t XQMEDIA_MAX_SDP_MEDIA = 16;

/// An "a=" line.
struct xqmedia_sdp_attr {
    xq_str name;
    /// Empty when the attribute has none.
    xq_str value;
};

/// A "c=" line.
struct xqmedia_sdp_conn {
    xq_str net_type;
    xq_str addr_type;
    xq_str addr;
};

/// A "b=" line.
struct xqmedia_sdp_bandw {
    xq_str modifier;
    std::uint32_t value = 0;
};

/// The "o=" line. Longer numbers from a peer are kept modulo 2^32.
struct xqmedia_sdp_origin {
    xq_str user;
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    xq_str net_type;
    xq_str addr_type;
    xq_str addr;
};

/// The "t=" line.
struct xqmedia_sdp_time {
    std::uint32_t start = 0;
    std::uint32_t stop = 0;
};

using xqmedia_sdp_attr_list = xq::fixed_vector<xqmedia_sdp_attr *, XQMEDIA_MAX_SDP_ATTR>;
using xqmedia_sdp_bandw_list = xq::fixed_vector<xqmedia_sdp_bandw *, XQMEDIA_MAX_SDP_BANDW>;
using xqmedia_sdp_fmt_list = xq::fixed_vector<xq_str, XQMEDIA_MAX_SDP_FMT>;

/// An "m=" line.
struct xqmedia_sdp_media_line {
    /// The media type, such as "audio".
    xq_str media;
    /// 0 for a deactivated stream.
    std::uint16_t port = 0;
    /// 0 when the line gives none.
    std::uint32_t port_count = 0;
    xq_str transport;
    xqmedia_sdp_fmt_list fmt;
};

/// A media description: an "m=" line and the lines below it.
struct xqmedia_sdp_media {
    xqmedia_sdp_media_line desc;
    /// Null where the session's connection applies.
    xqmedia_sdp_conn *conn = nullptr;
    xqmedia_sdp_bandw_list bandw;
    xqmedia_sdp_attr_list attr;
};

struct xqmedia_sdp_session {
    xqmedia_sdp_origin origin;
    /// The "s=" line.
    xq_str name;
    /// May be null.
    xqmedia_sdp_conn *conn = nullptr;
    xqmedia_sdp_bandw_list bandw;
    xqmedia_sdp_time time;
    xqmedia_sdp_attr_list attr;
    xq::fixed_vector<xqmedia_sdp_media *, XQMEDIA_MAX_SDP_MEDIA> media;
};

// Deep copies. The copy of null is null.
[[nodiscard]] xqmedia_sdp_attr *xqmedia_sdp_attr_clone(xq_pool *pool, const xqmedia_sdp_attr *attr);
[[nodiscard]] xqmedia_sdp_conn *xqmedia_sdp_conn_clone(xq_pool *pool, const xqmedia_sdp_conn *conn);
[[nodiscard]] xqmedia_sdp_media *xqmedia_sdp_media_clone(xq_pool *pool, const xqmedia_sdp_media *media);
[[nodiscard]] xqmedia_sdp_session *xqmedia_sdp_session_clone(xq_pool *pool, const xqmedia_sdp_session *session);
[[nodiscard]] xqmedia_sdp_origin xqmedia_sdp_origin_dup(xq_pool *pool, const xqmedia_sdp_origin &origin);

/// Sets the port to 0 and drops the attributes; formats, connection and bandwidths stay.
xq_status xqmedia_sdp_media_deactivate(xqmedia_sdp_media *media);
/// A deep copy in that state.
[[nodiscard]] xqmedia_sdp_media *xqmedia_sdp_media_clone_deactivate(xq_pool *pool, const xqmedia_sdp_media *media);

/// The connection that applies to one of the session's media. Null is valid only for a deactivated one.
inline xqmedia_sdp_conn *xqmedia_sdp_media_get_conn(const xqmedia_sdp_session *session, const xqmedia_sdp_media *media)
{
    return media->conn ? media->conn : session->conn;
}

/// XQ_SUCCESS for transports that can talk to each other: equal ones, and "RTP/AVP" with "RTP/SAVP". Letter case does
/// not count. Else XQMEDIA_SDP_ETPORTNOTEQUAL.
[[nodiscard]] xq_status xqmedia_sdp_transport_cmp(xq_str a, xq_str b);
