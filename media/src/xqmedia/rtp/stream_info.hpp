// What a stream is built from, and how that follows from a negotiated pair of media lines.
#pragma once

#include <xqmedia/audio/codec.hpp>
#include <xqmedia/transport/media_line.hpp>

#include <optional>

struct xqmedia_codec_mgr;
struct xqmedia_endpt;

/// In milliseconds. Any that is below one codec frame, such as -1, asks for the default.
struct xqmedia_stream_jb_setting {
    /// By default there is no prefetching.
    int initial_prefetch = -1;
    int min_prefetch = -1;
    int max_prefetch = -1;
    int max_length = -1;
};

struct xqmedia_stream_info {
    xqmedia_type type = XQMEDIA_TYPE_NONE;
    xqmedia_tp_proto proto = XQMEDIA_TP_PROTO_NONE;
    xqmedia_dir dir = XQMEDIA_DIR_NONE;
    xq_sockaddr remote_rtp;
    xq_sockaddr remote_rtcp;

    xqmedia_codec_info codec;
    /// A stream takes null for the codec's defaults.
    xqmedia_codec_param *param = nullptr;
    /// The peer's number for the codec.
    std::uint8_t tx_pt = 0;
    /// Ours.
    std::uint8_t rx_pt = 0;
    /// The peer's "maxptime", for information only.
    unsigned tx_maxptime = 0;
    // The payload types of telephone events. A stream takes 0 for none too.
    std::optional<std::uint8_t> tx_event_pt;
    std::optional<std::uint8_t> rx_event_pt;

    std::uint32_t ssrc = 0;
    // To carry on from an earlier stream: its last RTP timestamp and sequence number.
    std::optional<std::uint32_t> rtp_ts;
    std::optional<std::uint16_t> rtp_seq;

    xqmedia_stream_jb_setting jitter_buffer;
    /// Reports leave without SDES, and none is sent at the start or with BYE at the end.
    bool rtcp_sdes_bye_disabled = false;
};

/// Describes the audio stream of one line of the active descriptions; what it points to is made in the pool.
///
/// It succeeds without codec, `param` and direction for a line that is deactivated, that is not RTP, or whose local
/// connection is of an unknown kind.
[[nodiscard]] xq_status xqmedia_stream_info_from_sdp(xqmedia_stream_info *info, xq_pool *pool, xqmedia_endpt *endpt,
                                                     const xqmedia_sdp_session *local,
                                                     const xqmedia_sdp_session *remote, unsigned media_index);

/// The part of the above that fills in codec, parameters and payload types: those of the first local format that is not
/// a telephone event. The direction must have been set.
[[nodiscard]] xq_status xqmedia_stream_info_codec_from_sdp(xqmedia_stream_info *info, xq_pool *pool,
                                                           xqmedia_codec_mgr *codec_mgr, const xqmedia_sdp_media *local,
                                                           const xqmedia_sdp_media *remote);

/// The parameters in the line's "fmtp" attribute for a payload type, with copies of their texts; none without one.
xq_status xqmedia_stream_parse_fmtp(xq_pool *pool, const xqmedia_sdp_media *media, unsigned pt,
                                    xqmedia_codec_fmtp *fmtp);
