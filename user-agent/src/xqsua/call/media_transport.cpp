/*
 * Creates, wraps, restarts and closes the transport that carries a media line's packets. Creation
 * makes a bare UDP or ICE transport, and completion then lays SRTP and the application's own
 * wrapper over it and readies the result for a description. Each layer takes the place of the
 * former in `line.transport`, so closing has to destroy just the outermost one. State changes go
 * through one function, which tells the application when the state really differs.
 */
#include <xqsua/call/media_transport.hpp>

#include <xqmedia/transport/srtp_transport.hpp>
#include <xqmedia/transport/udp_transport.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsua/call/media/events.hpp>
#include <xqsua/call/media/rtp_sockets.hpp>
#include <xqsua/call/media_ice.hpp>
#include <xqsua/call/media_stream.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/media/engine.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = media_sender;

xq_status create_udp_transport(xqsua_call_media &line)
{
    xqmedia_sock_info sockets;
    XQ_TRY(logged(sender, "Unable to create RTP/RTCP socket", create_rtp_sockets(line.call->acc_id, &sockets)));
    return logged(sender, "Unable to create media transport",
                  xqmedia_transport_udp_attach(media_endpoint(), nullptr, sockets, 0, &line.transport));
}

// Encoding is the sending side and decoding the receiving one. It is applied to the transport
// before SRTP and the application's wrapper go over it.
void simulate_loss(xqmedia_transport *transport)
{
    const xqsua_media_config &config = library().media_config;
    xqmedia_transport_simulate_lost(transport, XQMEDIA_DIR_ENCODING, config.tx_drop_percent);
    xqmedia_transport_simulate_lost(transport, XQMEDIA_DIR_DECODING, config.rx_drop_percent);
}

/// Even without SRTP, since that transport is what turns down a peer's keys.
media_result wrap_in_srtp(xqsua_call_media &line)
{
    const xqsua_call &call = *line.call;
    const xqmedia_srtp_use use = account_setting(call, &xqsua_acc_config::use_srtp);
    // If the account wants SRTP and requires level 1, a call whose signalling is at level 0 ends
    // here as not acceptable. With SRTP disabled the level plays no part.
    if (use != XQMEDIA_SRTP_DISABLED &&
        call.secure_level < account_setting(call, &xqsua_acc_config::srtp_secure_signaling))
        return {XQSIP_ESESSIONINSECURE, XQSIP_SC_NOT_ACCEPTABLE};

    xqmedia_srtp_setting setting;
    xqmedia_srtp_setting_default(&setting);
    // `peer_srtp_use` was noted when an earlier transport of this line started, so a new one does
    // not fall below what the peer has already used.
    setting.use = std::max(use, line.peer_srtp_use);

    xqmedia_transport *srtp = nullptr;
    const xq_status status = xqmedia_transport_srtp_create(media_endpoint(), line.transport, &setting, &srtp);
    // On failure the line keeps the inner transport, which close_transport can still destroy.
    if (status == XQ_SUCCESS)
        line.transport = srtp;
    return {status};
}

xq_status let_application_wrap(xqsua_call_media &line)
{
    const auto wrap = callbacks().on_create_media_transport;
    if (!wrap)
        return XQ_SUCCESS;
    // The flag passes the inner transport into the wrapper's care, so from here on the line needs
    // to hold the wrapper only. A null result counts as a refusal, and the line keeps what it had.
    xqmedia_transport *wrapper = wrap(line.call->index, line.index, line.transport, XQSUA_MED_TP_CLOSE_MEMBER);
    if (!wrapper)
        return xqsip_status_from_code(XQSIP_SC_TEMPORARILY_UNAVAILABLE);
    line.transport = wrapper;
    return XQ_SUCCESS;
}

} // namespace

media_result complete_transport(xqsua_call_media &line, xq_pool *pool, const xqmedia_sdp_session *offer)
{
    constexpr int unavailable = XQSIP_SC_TEMPORARILY_UNAVAILABLE;
    if (line.tp_status != XQ_SUCCESS)
        return {xqsua_perror(sender, "Error initializing ICE media transport", line.tp_status), unavailable};

    simulate_loss(line.transport);
    // A failure between here and INIT leaves the line IDLE, which tells close_transport that there
    // is no media session to stop.
    xqsua_set_media_tp_state(line, XQSUA_MED_TP_IDLE);
    if (const media_result wrapped = wrap_in_srtp(line); !wrapped.ok())
        return wrapped;

    // This follows SRTP, so the application's wrapper is the outermost layer and is the one that
    // media_create is called on.
    xq_status status = let_application_wrap(line);
    if (status == XQ_SUCCESS)
        status = xqmedia_transport_media_create(line.transport, pool, 0, offer, line.index);
    if (status == XQ_SUCCESS)
        xqsua_set_media_tp_state(line, XQSUA_MED_TP_INIT);
    return {status, unavailable};
}

xq_status restart_transport(xqsua_call_media &line, xq_pool *pool)
{
    // The old session has to stop before a new one is created on the same transport. The null
    // offer in the second call makes ours the offering side.
    XQ_TRY(logged_for_line(line, "xqmedia_transport_media_stop", xqmedia_transport_media_stop(line.transport)));
    return logged_for_line(line, "xqmedia_transport_media_create",
                           xqmedia_transport_media_create(line.transport, pool, 0, nullptr, line.index));
}

void close_transport(xqsua_call_media &line)
{
    // The stream sends through the transport and must be gone before it. This runs even for a line
    // without a transport.
    xqsua_aud_channel_deinit(line);
    // Cleared first, so the line no longer points to the transport while the application is told
    // of the changes below.
    xqmedia_transport *transport = std::exchange(line.transport, nullptr);
    if (!transport)
        return;

    // A RUNNING line reports IDLE and then NULL, while one that got no further than IDLE reports
    // only NULL.
    if (line.tp_state > XQSUA_MED_TP_IDLE) {
        xqsua_set_media_tp_state(line, XQSUA_MED_TP_IDLE);
        xqmedia_transport_media_stop(transport);
    }
    xqsua_set_media_tp_state(line, XQSUA_MED_TP_NULL);
    xqmedia_transport_destroy(transport);
    // Done after the destruction, so that events posted for the line up to that moment go as well.
    drop_media_events(line);
    line.tp_status = XQ_SUCCESS;
}

xqmedia_transport_info transport_info(const xqsua_call_media &line)
{
    xqmedia_transport_info info;
    if (line.transport && line.tp_state != XQSUA_MED_TP_CREATING)
        xqmedia_transport_get_info(line.transport, &info);
    return info;
}

xq_status logged_for_line(const xqsua_call_media &line, const char *operation, xq_status status)
{
    if (status != XQ_SUCCESS)
        XQ_PERROR(1, sender, status, "%s() failed for call_id %d media %d", operation, line.call->index,
                  static_cast<int>(line.index));
    return status;
}

} // namespace xqsua

using namespace xqsua;

void xqsua_set_media_tp_state(xqsua_call_media &line, xqsua_med_tp_st state)
{
    // The new state is stored before the application is told, and setting the same state twice
    // tells it nothing.
    if (std::exchange(line.tp_state, state) != state)
        tell(*line.call, callbacks().on_call_media_transport_state,
             xqsua_med_tp_state_info{line.index, state, line.tp_status});
}

xq_status xqsua_call_media_init(xqsua_call_media &line)
{
    // Set before the creation and not after its success, so a status that the creation itself
    // leaves in the line is not overwritten.
    line.tp_status = XQ_SUCCESS;
    xqsua_set_media_tp_state(line, XQSUA_MED_TP_CREATING);

    const bool uses_ice = account_setting(*line.call, &xqsua_acc_config::ice).enabled;
    const xq_status status = uses_ice ? create_ice_transport(line) : create_udp_transport(line);
    if (status != XQ_SUCCESS) {
        // Has to precede the change of state, whose report to the application carries `tp_status`.
        line.tp_status = status;
        xqsua_set_media_tp_state(line, XQSUA_MED_TP_NULL);
    }
    return logged(sender, "Error creating media transport", status);
}
