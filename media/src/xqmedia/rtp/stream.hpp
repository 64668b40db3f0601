// The audio of one call leg: a media port whose frames are coded and sent as RTP over a media transport, and filled
// from the peer's packets through a jitter buffer. It also carries DTMF digits (RFC 2833) and reports with RTCP.
//
// The port's put_frame and get_frame belong to one thread at a time, usually the conference bridge's. Packets arrive on
// the transport's thread. The functions below may be called on any other. The stream's lock is never held while it
// calls its transport or the DTMF callback, and nothing is allocated after creation.
#pragma once

#include <xq/scope.hpp>
#include <xqmedia/audio/port.hpp>
#include <xqmedia/rtp/rtcp_stat.hpp>
#include <xqmedia/rtp/stream_info.hpp>

struct xqmedia_stream;
struct xqmedia_transport;

/// Runs inside the transport's receive callback, and under its lock: it must not wait for any lock that is held while a
/// stream is destroyed. It may itself destroy the stream.
using xqmedia_stream_dtmf_callback = void (*)(xqmedia_stream *stream, void *user_data, char digit);

/// Opens the codec and attaches to the transport, which must outlive the stream. Everything in `info` is copied.
/// Without a pool the stream makes its own. Both directions are paused until xqmedia_stream_start.
[[nodiscard]] xq_status xqmedia_stream_create(xqmedia_endpt *endpt, xq_pool *pool, const xqmedia_stream_info &info,
                                              xqmedia_transport *transport, void *user_data, xqmedia_stream **out);

/// Says goodbye to the peer and detaches. Nothing may be calling the port any more; packets may still be arriving.
xq_status xqmedia_stream_destroy(xqmedia_stream *stream);

/// Lets audio flow in the stream's directions.
xq_status xqmedia_stream_start(xqmedia_stream *stream);

/// It lives as long as the stream, and is not destroyed on its own.
xq_status xqmedia_stream_get_port(xqmedia_stream *stream, xqmedia_port **out);
/// As it was given, but pointing to the stream's own copies, and with the SSRC that it sends under now, which a stream
/// that replaces this one carries on with; 0 when it is to take a new one at its next packet.
xq_status xqmedia_stream_get_info(const xqmedia_stream *stream, xqmedia_stream_info *out);
xq_status xqmedia_stream_get_stat(const xqmedia_stream *stream, xqmedia_rtcp_stat *out);
void *xqmedia_stream_get_user_data(const xqmedia_stream *stream);

/// Queues all of the digits ("0123456789*#ABCDR" in either case) or none. XQMEDIA_RTP_EREMNORFC2833 when the peer takes
/// no telephone events, XQ_ETOOMANY when 32 or more would wait, XQMEDIA_RTP_EINDTMF for any other character.
xq_status xqmedia_stream_dial_dtmf(xqmedia_stream *stream, xq_str digits);

/// The callback may be null.
xq_status xqmedia_stream_set_dtmf_callback(xqmedia_stream *stream, xqmedia_stream_dtmf_callback callback,
                                           void *user_data);

using xqmedia_dtmf_digits = xq::fixed_vector<char, 32>;

/// Takes the last digits that arrived while there was no callback.
xqmedia_dtmf_digits xqmedia_stream_get_dtmf(xqmedia_stream *stream);

// Each sends a report with our source description at once; the second adds a goodbye.
xq_status xqmedia_stream_send_rtcp_sdes(xqmedia_stream *stream);
xq_status xqmedia_stream_send_rtcp_bye(xqmedia_stream *stream);

namespace xqmedia {

using owned_stream = xq::owned<xqmedia_stream, xqmedia_stream_destroy>;

} // namespace xqmedia
