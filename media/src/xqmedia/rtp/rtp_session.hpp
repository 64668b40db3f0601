// RTP headers (RFC 3550 5.1): numbering and writing the outgoing ones, reading and judging the incoming ones.
// A session neither sends nor receives, and has no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xq/status.hpp>
#include <xqmedia/rtp/sequence.hpp>

#include <optional>

/// The size of the headers that we write: no contributing sources, no extension.
inline constexpr std::size_t XQMEDIA_RTP_HEADER_SIZE = 12;
inline constexpr unsigned XQMEDIA_RTP_VERSION = 2;
inline constexpr unsigned XQMEDIA_RTP_MAX_PT = 127;

struct xqmedia_rtp_hdr {
    bool marker = false;
    std::uint8_t pt = 0;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::uint32_t ssrc = 0;
};

struct xqmedia_rtp_session {
    /// The header of the last packet written, its timestamp moved on by any silence since.
    xqmedia_rtp_hdr out;
    std::uint8_t default_pt = 0;

    xqmedia_rtp_seq_tracking incoming;
    /// 0 until the first packet.
    std::uint32_t peer_ssrc = 0;
    /// Packets accepted.
    std::uint64_t received = 0;
};

struct xqmedia_rtp_session_setting {
    std::uint8_t default_pt = 0;
    /// 0 and all ones ask for a random one.
    std::uint32_t ssrc = 0;
    /// The number before that of the first packet; without it a random one below 32768.
    std::optional<std::uint16_t> seq;
    std::uint32_t ts = 0;
};

void xqmedia_rtp_session_init(xqmedia_rtp_session *session, std::uint8_t default_pt, std::uint32_t ssrc);
void xqmedia_rtp_session_init2(xqmedia_rtp_session *session, const xqmedia_rtp_session_setting &setting);

/// Sends from now on as another source, as after a collision (RFC 3550 8.2): an SSRC that is neither the old one nor
/// `avoid`, and numbers that start afresh at a random point. Whoever learnt the old ones can make nothing of them. The
/// timestamps go on.
void xqmedia_rtp_session_change_source(xqmedia_rtp_session *session, std::uint32_t avoid);

/// What the header of the next packet is to say.
struct xqmedia_rtp_outgoing {
    /// The session's default when there is none.
    std::optional<std::uint8_t> pt;
    bool marker = false;
    /// 0 only lets the time pass: no sequence number is spent and no header written.
    std::size_t payload_size = 0;
    std::uint32_t ts_increment = 0;
};

/// Moves the timestamp on and writes the next header. XQ_ETOOSMALL when that does not fit.
xq_status xqmedia_rtp_encode_rtp(xqmedia_rtp_session *session, const xqmedia_rtp_outgoing &packet,
                                 xq::mutable_bytes header);

/// Finds the payload between contributing sources, extension and padding. XQMEDIA_RTP_EINVER or XQMEDIA_RTP_EINLEN.
[[nodiscard]] xq_status xqmedia_rtp_decode_rtp(xq::bytes packet, xqmedia_rtp_hdr *header, xq::bytes *payload);

/// Judges a received packet. With `check_pt`, one of another type than the default is bad and is not tracked.
xqmedia_rtp_status xqmedia_rtp_session_update(xqmedia_rtp_session *session, const xqmedia_rtp_hdr &header,
                                              bool check_pt);
