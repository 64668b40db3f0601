// The session descriptions with which the media endpoint presents itself. All that is built lies in the given pool.
#pragma once

#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/types.hpp>

struct xqmedia_sdp_media;
struct xqmedia_sdp_session;

/// The payload type under which we offer to receive telephone events (RFC 2833).
inline constexpr unsigned XQMEDIA_RTP_PT_TELEPHONE_EVENTS = 96;

// Process-wide settings, on by default, to be changed only before the stack runs.
/// Static payload types get an "rtpmap" attribute too.
extern bool xqmedia_add_rtpmap_for_static_pt;
/// The highest bit rate of the codecs is given as a "TIAS" bandwidth (RFC 3890).
extern bool xqmedia_add_bandwidth_tias_in_sdp;

/// A session with origin, name and time, but no connection and no media. An empty name means "xqmedia".
/// XQ_EAFNOTSUP unless the origin is an IPv4 or IPv6 address.
[[nodiscard]] xq_status xqmedia_endpt_create_base_sdp(xqmedia_endpt *endpt, xq_pool *pool, xq_str session_name,
                                                      const xq_sockaddr &origin, xqmedia_sdp_session **out);

/// Fills in the media line (without formats), the connection, and the attributes "rtcp" and "sendrecv".
[[nodiscard]] xq_status xqmedia_endpt_init_audio_media(xqmedia_sdp_media *media, xq_pool *pool, xq_str media_type,
                                                       const xqmedia_sock_info &sock_info);

/// An audio description that offers the enabled codecs by priority, and then telephone events.
[[nodiscard]] xq_status xqmedia_endpt_create_audio_sdp(xqmedia_endpt *endpt, xq_pool *pool,
                                                       const xqmedia_sock_info &sock_info, xqmedia_sdp_media **out);
