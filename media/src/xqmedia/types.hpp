// The small vocabulary that all of the media stack shares.
#pragma once

#include <xq/platform/socket.hpp>
#include <xq/sockaddr.hpp>

#include <cstdint>

enum xqmedia_type : std::uint32_t {
    XQMEDIA_TYPE_NONE,
    XQMEDIA_TYPE_AUDIO,
    XQMEDIA_TYPE_VIDEO,
    XQMEDIA_TYPE_APPLICATION,
    XQMEDIA_TYPE_UNKNOWN,
};

/// "none", "audio", "video", "application" or "unknown"; "??" for any other value.
const char *xqmedia_type_name(xqmedia_type type);

/// Two bits. A stream encodes what it sends and decodes what it receives; a sound device captures and plays.
enum xqmedia_dir : std::uint32_t {
    XQMEDIA_DIR_NONE = 0,
    XQMEDIA_DIR_ENCODING = 1,
    XQMEDIA_DIR_DECODING = 2,
    XQMEDIA_DIR_ENCODING_DECODING = 3,

    XQMEDIA_DIR_CAPTURE = XQMEDIA_DIR_ENCODING,
    XQMEDIA_DIR_PLAYBACK = XQMEDIA_DIR_DECODING,
    XQMEDIA_DIR_CAPTURE_PLAYBACK = XQMEDIA_DIR_ENCODING_DECODING,
};

/// NTP time, which SDP and RTCP use, counts from 1900.
inline constexpr std::uint32_t XQMEDIA_NTP_SECONDS_BEFORE_1970 = 2'208'988'800;

/// A media transport's sockets, and the addresses under which they are published to the peer.
struct xqmedia_sock_info {
    xq_sockaddr rtp_addr_name{};
    /// May be left empty.
    xq_sockaddr rtcp_addr_name{};
    xq_sock rtp_sock = XQ_INVALID_SOCKET;
    xq_sock rtcp_sock = XQ_INVALID_SOCKET;
};
