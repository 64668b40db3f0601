/*
 * Builds the ICE transport of a media line from the account's settings, and turns its completion
 * events into changes of the line and the call. The line travels as the transport's user data; the
 * completion callback casts it back and posts an event, and the handlers do the work. The end of
 * gathering resumes the media channel, the end of the checks schedules follow-up work, and a
 * keep-alive failure is reported to the application.
 */
#include <xqsua/call/media_ice.hpp>

#include <xqmedia/transport/ice_transport.hpp>
#include <xqsua/call/follow_up.hpp>
#include <xqsua/call/media/events.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/core/stun_server.hpp>
#include <xqsua/media/engine.hpp>

#include <algorithm>

namespace xqsua {
namespace {

constexpr const char *sender = media_sender;

constexpr std::uint16_t default_turn_port = 3479;
/// Makes the range when only a port is configured.
constexpr unsigned ports_per_call = 10;

// Events

void on_gathering_ended(xqsua_call_media &line, xq_status status)
{
    // The status has to be set first, since on_transport_ready goes no further while a line is
    // XQ_EPENDING.
    line.tp_status = status;
    on_transport_ready(*line.call);
}

void on_checks_ended(xqsua_call_media &line, xq_status status)
{
    xqsua_call &call = *line.call;
    // Success and failure both clear the flag before the follow-up is scheduled. After a failure
    // the line is changed before the application is told, so that the callback finds it in its new
    // state.
    call.follow_up.ice_update_sent = false;
    schedule_follow_up(call);
    if (status == XQ_SUCCESS)
        return;

    line.status = XQSUA_CALL_MEDIA_ERROR;
    line.dir = XQMEDIA_DIR_NONE;
    tell(call, callbacks().on_call_media_state);
}

void on_keep_alive_failed(xqsua_call_media &line, xq_status status)
{
    // The state information below carries a pointer to this value, and static storage keeps that
    // pointer valid after the function returns.
    static constexpr xq_ice_strans_op operation = XQ_ICE_STRANS_OP_KEEP_ALIVE;
    const xqsua_call &call = *line.call;
    XQ_PERROR(4, sender, status, "ICE keep alive failure for transport %d:%d", call.index,
              static_cast<int>(line.index));
    tell(call, callbacks().on_call_media_transport_state,
         xqsua_med_tp_state_info{line.index, line.tp_state, status, 0, &operation});
    tell(call, callbacks().on_ice_transport_error, operation, status, nullptr);
}

void on_ice_complete(xqmedia_transport *transport, xq_ice_strans_op operation, xq_status status)
{
    auto &line = *static_cast<xqsua_call_media *>(xqmedia_transport_ice_get_user_data(transport));
    switch (operation) {
    case XQ_ICE_STRANS_OP_INIT:
        return post_media_event(line, on_gathering_ended, status);
    case XQ_ICE_STRANS_OP_NEGOTIATION:
        return post_media_event(line, on_checks_ended, status);
    case XQ_ICE_STRANS_OP_KEEP_ALIVE:
        return post_media_event(line, on_keep_alive_failed, status, media_event_kind::informative);
    }
}

// Configuration

xq_status configure_socket(const xqsua_transport_config &config, xqnath_socket_cfg &socket)
{
    // A port without a range gets ten ports for each possible call, so a maximum of 4 calls gives
    // a range of 40. Without a port the configured range is used as it is, 0 included.
    const auto default_range = static_cast<std::uint16_t>(xqsua_call_get_max_count() * ports_per_call);
    socket.port_range = config.port != 0 && config.port_range == 0 ? default_range : config.port_range;
    socket.qos_type = config.qos_type;
    socket.qos_params = config.qos_params;
    return logged(sender, "Unable to resolve transport bind address",
                  xq_sockaddr_init(XQ_AF_INET, &socket.bound_addr, config.bound_addr, config.port));
}

/// "host" or "host:port".
xq_status parse_turn_server(xq_str text, xq_ice_strans_turn_cfg &turn)
{
    // For "host:5000" the server is the first 4 of the 9 characters and the port is read from
    // offset 5. Without a colon the server is the entire text, and the default port applies. The
    // port stays in 32 bits until it has been checked, so 70000 is refused and not cut down to
    // 4464.
    turn.server = text.substr(0, text.view().find(':'));
    const bool has_port = turn.server.size() < text.size();
    const std::uint32_t port = has_port ? xq_str_to_ulong(text.substr(turn.server.size() + 1)) : default_turn_port;
    if (turn.server.empty() || port == 0 || port > UINT16_MAX) {
        XQ_LOG(1, sender, "Invalid TURN server setting");
        return XQ_EINVAL;
    }
    turn.port = static_cast<std::uint16_t>(port);
    return XQ_SUCCESS;
}

xq_status configure_turn(const xqsua_acc_config &account, xq_ice_strans_turn_cfg &turn)
{
    XQ_TRY(parse_turn_server(account.turn.server, turn));
    turn.conn_type = account.turn.connection_type;
    turn.auth_cred = account.turn.credential;
    turn.sock_cfg.max_pkt_size = XQMEDIA_MAX_MRU;
    return configure_socket(account.rtp_config, turn.sock_cfg);
}

xq_status configure(const xqsua_acc_config &account, xq_ice_strans_cfg &config)
{
    config.stun_cfg = stun_config();
    config.resolver = library().resolver;
    config.options = account.ice.options;
    // A negative setting leaves the default limit of the configuration in place.
    if (account.ice.max_host_candidates >= 0)
        config.stun.max_host_cands = static_cast<unsigned>(account.ice.max_host_candidates);
    // It makes a difference only to a socket that has been bound to loopback, and that has no other candidate.
    config.stun.allow_loopback = true;
    config.stun.sock_cfg.max_pkt_size = XQMEDIA_MAX_MRU;
    XQ_TRY(configure_socket(account.rtp_config, config.stun.sock_cfg));
    return account.turn.enabled ? configure_turn(account, config.turn) : XQ_SUCCESS;
}

} // namespace

xq_status create_ice_transport(xqsua_call_media &line)
{
    XQ_TRY(logged(sender, "Error resolving STUN server", await_stun_server()));

    const library_guard guard;
    const xqsua_acc_config &account = account_slot(line.call->acc_id).cfg();
    xq_ice_strans_cfg config;
    XQ_TRY(configure(account, config));

    const xq_sockaddr server = stun_server();
    // The STUN server name is taken from this text, so it is kept in a variable that lasts until
    // the transport has been created.
    const xq::address_text server_host{server, XQ_SOCKADDR_HOST_ONLY};
    if (uses_stun_for_media(account) && xq_sockaddr_has_addr(server)) {
        config.stun.server = server_host.str();
        config.stun.port = xq_sockaddr_get_port(server);
    }

    xq::text_buffer<XQ_MAX_OBJ_NAME> name;
    name.printf("icetp%02d", static_cast<int>(line.index));
    // The status is set before the transport is created, because gathering starts with the
    // creation and its outcome must not be overwritten by a late XQ_EPENDING.
    line.tp_status = XQ_EPENDING;
    // Without RTCP the transport has one component, otherwise a second one for RTCP.
    return logged(sender, "Unable to create ICE media transport",
                  xqmedia_transport_ice_create(media_endpoint(), name.c_str(), account.ice.no_rtcp ? 1 : 2, config,
                                               {on_ice_complete}, 0, &line, &line.transport));
}

} // namespace xqsua
