// The stream's record, and what its sources call of each other.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xqmedia/rtp/g722_clock_internal.hpp>
#include <xqmedia/rtp/jitter_buffer.hpp>
#include <xqmedia/rtp/rtcp_session.hpp>
#include <xqmedia/rtp/rtp_session.hpp>
#include <xqmedia/rtp/stream.hpp>
#include <xqmedia/rtp/telephone_event.hpp>
#include <xqmedia/transport/transport.hpp>

#include <atomic>

namespace xqmedia::stream {

/// From put_frame to the transport. It belongs to the port's thread.
struct encoder_channel {
    std::atomic<bool> paused = true;
    xqmedia_rtp_session rtp;
    /// Header and payload.
    xq::mutable_bytes packet;

    /// What goes into one packet.
    unsigned samples_per_packet = 0;
    /// That many zeros, unless a frame of the codec is too long to send silence at all.
    mutable_samples silence;
    /// Only for a codec whose encoder takes frames of another length than the port's.
    mutable_samples rebuffer;
    std::size_t rebuffered = 0;

    /// The last frame was sent, not suppressed as silence.
    bool talking = false;
    /// While voice-activity detection is wanted but held off: the samples of one channel sent so far.
    std::optional<unsigned> samples_without_vad;

    /// Set by the transport's thread when someone else has learnt our SSRC and numbering: the next packet goes out
    /// under new ones. Taking them on the port's thread keeps the header to that thread.
    std::atomic<bool> new_source_wanted = false;
};

/// From the transport to the jitter buffer. It belongs to the transport's callbacks, which never overlap.
struct decoder_channel {
    std::atomic<bool> paused = true;
    xqmedia_rtp_session rtp;
    dtmf_receiver dtmf;
    std::optional<g722_clock_detector> g722_clock;
};

/// From the jitter buffer to get_frame.
struct playout_state {
    unsigned concealed_in_a_row = 0;
    xqmedia_jb_frame_type last_type = XQMEDIA_JB_NORMAL_FRAME;
    unsigned last_type_count = 0;
};

struct report_schedule {
    /// In RTP timestamp units.
    std::uint32_t interval = 0;
    std::optional<std::uint32_t> last_ts;
    bool initial_sent = false;
};

} // namespace xqmedia::stream

struct xqmedia_stream {
    // Fixed at creation.
    xq_pool *own_pool = nullptr;
    xq::object_name name;
    xqmedia_stream_info info;
    void *user_data = nullptr;
    xqmedia_port port;
    xq_str cname;
    xqmedia_codec_mgr *codec_mgr = nullptr;
    xqmedia_codec *codec = nullptr;
    /// As the codec has settled them. Only the VAD flag changes later.
    xqmedia_codec_param codec_param;
    xqmedia_transport *transport = nullptr;

    xqmedia::stream::encoder_channel encoder;
    xqmedia::stream::decoder_channel decoder;

    /// Guards what follows, and every use of the codec but encoding.
    xq_mutex *mutex = nullptr;
    xqmedia_jbuf *jitter_buffer = nullptr;
    xqmedia::stream::playout_state playout;
    xqmedia_rtcp_session rtcp;
    xqmedia::stream::report_schedule reports;
    xqmedia::dtmf_sender dtmf_sender;
    xqmedia_dtmf_digits received_digits;
    xqmedia_stream_dtmf_callback dtmf_callback = nullptr;
    void *dtmf_user_data = nullptr;

    bool is_g722() const { return info.codec.pt == XQMEDIA_RTP_PT_G722; }

    /// The samples in so many milliseconds, of all channels.
    unsigned samples_in(unsigned ms) const
    {
        return xqmedia::samples_per_frame(codec_param.info.clock_rate, codec_param.info.channel_count, ms);
    }

    unsigned samples_per_codec_frame() const { return samples_in(codec_param.info.frame_time_ms); }

    /// What so many samples of all channels add to our RTP timestamp.
    std::uint32_t rtp_ticks(std::size_t samples) const
    {
        return static_cast<std::uint32_t>(samples / codec_param.info.channel_count / (is_g722() ? 2 : 1));
    }
};

namespace xqmedia::stream {

inline xqmedia_stream &stream_of(xqmedia_port *port)
{
    return *static_cast<xqmedia_stream *>(port->port_data.pointer);
}

inline void log_error(const xqmedia_stream &stream, const char *title, xq_status status)
{
    XQ_LOG(4, stream.name, "%s: %s [err:%d]", title, xq::status_text{status}.c_str(), status);
}

// stream_send.cpp

/// For an open codec.
void init_encoder(xqmedia_stream &stream, xq_pool *pool);
xq_status put_frame(xqmedia_port *port, xqmedia_frame *frame);
void end_digit_in_progress(xqmedia_stream &stream);
/// The transport's word that the peer took its address back from a source that our media went to. It neither waits
/// nor allocates.
void on_peer_took_back(void *user_data);
/// Takes the new SSRC that the transport asked for, if it did, with a goodbye for the old one. A stream that sends
/// takes it before its next packet; one that only receives, before its next report.
void take_wanted_source(xqmedia_stream &stream);

// stream_receive.cpp

void on_rx_rtp(void *user_data, xq::bytes packet, xq_status status);

// stream_playout.cpp

xq_status get_pcm_frame(xqmedia_port *port, xqmedia_frame *frame);
xq_status get_extended_frame(xqmedia_port *port, xqmedia_frame *frame);

// stream_reports.cpp. All but the first take the lock, and must be called without it.

/// For a stream whose encoder channel is ready.
void init_reports(xqmedia_stream &stream, xq_pool *pool);
void on_rx_rtcp(void *user_data, xq::bytes packet, xq_status status);
/// Sends a report when the RTP clock, ours or the peer's, has moved on by the interval.
void check_report_timer(xqmedia_stream &stream, std::uint32_t rtp_ts);
/// Sends a first report on the peer's packets as soon as there are a few.
void check_initial_report(xqmedia_stream &stream);

} // namespace xqmedia::stream
