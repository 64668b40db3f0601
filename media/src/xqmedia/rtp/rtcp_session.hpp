// RTCP (RFC 3550 6): statistics of the RTP that was sent and received, our reports on it, and the peer's.
// A session neither sends nor receives, and has no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xqmedia/rtp/rtcp_stat.hpp>
#include <xqmedia/rtp/sequence.hpp>

#include <bitset>
#include <optional>

struct xqmedia_rtcp_session_setting {
    /// The log sender, "rtcp" when null. It must outlive the session.
    const char *name = nullptr;
    /// Of the RTP timestamps.
    unsigned clock_rate = 0;
    /// What one packet adds to the RTP timestamp.
    unsigned samples_per_frame = 0;
    std::uint32_t ssrc = 0;
    /// The outgoing RTP timestamp at the moment when the session is made.
    std::uint32_t rtp_ts_base = 0;
};

struct xqmedia_rtcp_session {
    /// The counts and estimates behind a report block, which start afresh when the sender restarts.
    struct reception_state {
        std::uint32_t received = 0;
        // At the time of the last report.
        std::uint32_t expected_prior = 0;
        std::uint32_t received_prior = 0;

        std::optional<std::uint32_t> transit;
        /// In sixteenths of an RTP timestamp unit.
        std::uint64_t jitter = 0;
        /// Bit n: the packet n below the highest sequence number was counted as lost.
        std::bitset<XQMEDIA_RTP_MAX_MISORDER> missing;
    };

    /// Our RTP under the SSRC in force, which a peer's report blocks are about. The transmit statistics count only what
    /// this stream sent, so that the peer's loss is never more than that.
    struct own_source {
        // The transmit statistics when it began. The counts in our sender reports start again there (RFC 3550 6.4.1),
        // and so does the loss that the peer reports: a new SSRC is taken at an ousting, and what was reported before
        // may be the ousted source's.
        std::uint32_t packets_before = 0;
        std::uint64_t bytes_before = 0;
        /// Its numbering began in an earlier stream, whose packets the peer counts too.
        bool carried_on = false;
        /// Then: the peer's count in its first report to this stream, of packets lost before it.
        std::optional<std::int32_t> carried_lost;
    };

    struct sender_report_arrival {
        /// The middle 32 bits of its NTP time.
        std::uint32_t lsr = 0;
        xq_timestamp time = 0;
    };

    xqmedia_rtcp_session_setting setting;
    // One moment on the wall clock, in UTC, and on the high-resolution counter.
    xq_time_val wall_clock_base;
    xq_timestamp counter_base = 0;

    /// Of the peer's RTP that the stream receives now, 0 before any: only its RTCP counts.
    std::uint32_t peer_ssrc = 0;
    /// Before any RTP, the source whose RTCP counts: the first to report on us with what can be true, as a peer that
    /// only receives does.
    std::uint32_t reporter_ssrc = 0;
    xqmedia_rtp_seq_tracking sequence;
    std::uint32_t last_rtp_ts = UINT32_MAX;
    reception_state reception;
    std::optional<sender_report_arrival> last_sender_report;
    /// The packet count in our last sender report.
    std::uint32_t reported_tx_packets = 0;
    own_source source;
    /// A report that cannot be true of our RTP has been logged, which is done once; and one whose jitter cannot be.
    bool untrue_report_noted = false;
    bool untrue_jitter_noted = false;

    xqmedia_rtcp_stat stat;
};

/// Seconds since 1900 and their fraction in units of 2^-32.
struct xqmedia_rtcp_ntp_time {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;

    /// The short form that report blocks use, in units of 1/65536 s.
    std::uint32_t middle() const { return seconds << 16 | fraction >> 16; }
};

/// A source description to send. Empty items are left out.
struct xqmedia_rtcp_sdes {
    xq_str cname;
    xq_str name;
    xq_str email;
    xq_str phone;
    xq_str loc;
    xq_str tool;
    xq_str note;
};

void xqmedia_rtcp_init_settings(xqmedia_rtcp_session_setting *setting);
void xqmedia_rtcp_init(xqmedia_rtcp_session *session, const xqmedia_rtcp_session_setting &setting);

/// From now on we send under this SSRC, with numbers that start afresh.
void xqmedia_rtcp_change_ssrc(xqmedia_rtcp_session *session, std::uint32_t ssrc);

/// Runs on the high-resolution counter, unless that has drifted 400 ms or more from the wall clock.
xqmedia_rtcp_ntp_time xqmedia_rtcp_get_ntp_time(const xqmedia_rtcp_session *session);

// Each counts one RTP packet.
void xqmedia_rtcp_rx_rtp(xqmedia_rtcp_session *session, std::uint16_t seq, std::uint32_t rtp_ts,
                         std::size_t payload_size);
void xqmedia_rtcp_tx_rtp(xqmedia_rtcp_session *session, std::size_t payload_size);

/// Reads a compound packet, up to the first part that does not lie wholly inside it. Only the parts from the SSRC of
/// the peer's RTP count (before any RTP, those of the first source whose report on us can be true), and of their report
/// blocks only the one about our SSRC, when it can be true.
void xqmedia_rtcp_rx_rtcp(xqmedia_rtcp_session *session, xq::bytes packet);

// Each appends one part to a compound packet, or gives XQ_ETOOSMALL and writes nothing. A text of more than 255
// characters is XQ_EINVAL.

/// A sender report when RTP was sent since the last one, else a receiver report.
[[nodiscard]] xq_status xqmedia_rtcp_build_rtcp(xqmedia_rtcp_session *session, xq::byte_writer &out);
[[nodiscard]] xq_status xqmedia_rtcp_build_rtcp_sdes(const xqmedia_rtcp_session *session, xq::byte_writer &out,
                                                     const xqmedia_rtcp_sdes &sdes);
[[nodiscard]] xq_status xqmedia_rtcp_build_rtcp_bye(const xqmedia_rtcp_session *session, xq::byte_writer &out,
                                                    xq_str reason = {});
