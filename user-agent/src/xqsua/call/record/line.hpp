// A call's media lines: one record for each "m=" line of its SDP. They are guarded by the call's dialog.
//
// An offer or an answer changes the lines in place, and they are then provisional: there may be more of them, of other
// types and with new transports. Each remembers what the last negotiation left it with, to go back to when the exchange
// fails. Streams are touched by a successful negotiation only.
#pragma once

#include <xq/timer.hpp>
#include <xqmedia/transport/transport.hpp>
#include <xqsua/call/record/call.hpp>
#include <xqsua/core/callback.hpp>

#include <array>
#include <optional>

struct xqsua_call;

struct xqsua_call_media {
    xqsua_call *call = nullptr;
    unsigned index = 0;
    xqmedia_type type = XQMEDIA_TYPE_NONE;

    /// The outermost one: UDP or ICE, SRTP around that, and perhaps the application's around both.
    xqmedia_transport *transport = nullptr;
    xqsua_med_tp_st tp_state = XQSUA_MED_TP_NULL;
    /// XQ_EPENDING while ICE gathers its candidates.
    xq_status tp_status = XQ_SUCCESS;
    /// What our last SDP told the peer.
    xq_sockaddr sdp_address;
    xqmedia_srtp_use peer_srtp_use = XQMEDIA_SRTP_DISABLED;

    /// As the last negotiation left the members above.
    struct {
        xqmedia_type type = XQMEDIA_TYPE_NONE;
        xqsua_med_tp_st tp_state = XQSUA_MED_TP_NULL;
        bool has_transport = false;
    } active;

    xqsua_call_media_status status = XQSUA_CALL_MEDIA_NONE;
    xqmedia_dir dir = XQMEDIA_DIR_NONE;

    xqmedia_stream *stream = nullptr;
    /// For the stream's slot in the bridge.
    xq_pool *stream_pool = nullptr;
    xqsua_conf_port_id conf_slot = XQSUA_INVALID_ID;
    bool had_stream = false;

    // The peer sees one RTP source, however often the stream is made anew.
    std::uint32_t ssrc = 0;
    std::optional<std::uint16_t> rtp_seq;
    std::optional<std::uint32_t> rtp_ts;

    bool is_enabled() const { return transport && tp_state != XQSUA_MED_TP_DISABLED; }
};

namespace xqsua {

inline constexpr const char *media_sender = "xqsua_media";

/// How preparing media has ended.
struct [[nodiscard]] media_result {
    xq_status status = XQ_SUCCESS;
    /// What to answer a peer with after a failure.
    int sip_code = XQSIP_SC_INTERNAL_SERVER_ERROR;

    bool ok() const { return status == XQ_SUCCESS; }
};

using media_ready_callback = void (*)(xqsua_call &call, media_result result);
using media_event_handler = void (*)(xqsua_call_media &line, int value);

struct media_event {
    xqsua_call_media *line = nullptr;
    media_event_handler handler = nullptr;
    int value = 0;
};

struct media_channel {
    std::array<xqsua_call_media, XQSUA_MAX_CALL_MEDIA> lines;
    std::size_t active_count = 0;
    std::size_t provisional_count = 0;
    /// The first audio line in use, or null.
    const xqsua_call_media *audio = nullptr;

    bool remote_offerer = false;
    unsigned remote_audio_count = 0;

    /// Set while the call waits for its transports.
    media_ready_callback on_ready = nullptr;

    // These two have a lock of their own: see call/media/events.hpp.
    xq::fixed_vector<media_event, 64> events;
    xq_timer_entry event_timer;

    std::span<xqsua_call_media> active() { return {lines.data(), active_count}; }
    std::span<const xqsua_call_media> active() const { return {lines.data(), active_count}; }
    std::span<xqsua_call_media> provisional() { return {lines.data(), provisional_count}; }
    std::span<const xqsua_call_media> provisional() const { return {lines.data(), provisional_count}; }

    bool is_preparing() const { return on_ready != nullptr; }
};

} // namespace xqsua
