// The TURN client (RFC 5766) without a socket: it allocates a relayed address, keeps that, its permissions and its
// channels alive, and wraps and unwraps the data that passes through the relay.
//
// Every function takes the session's group lock, and the callbacks run with that held. The session frees itself some
// time after it has reported XQ_TURN_STATE_DESTROYING, which is the last that its owner hears and the owner's cue to
// forget it.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/sockaddr.hpp>
#include <xqnath/errors.hpp>
#include <xqnath/stun/auth.hpp>
#include <xqnath/stun/config.hpp>

struct xq_dns_resolver;
struct xq_turn_session;

/// How the client reaches the server, as an IP protocol number. The relay itself always speaks UDP.
enum xq_turn_tp_type : int {
    XQ_TURN_TP_TCP = 6,
    XQ_TURN_TP_UDP = 17,
    XQ_TURN_TP_TLS = 255,
};

enum xq_turn_state : int {
    XQ_TURN_STATE_NULL,
    XQ_TURN_STATE_RESOLVING,
    /// The owner is to connect to the server and allocate. This comes again for each further server that is tried.
    XQ_TURN_STATE_RESOLVED,
    XQ_TURN_STATE_ALLOCATING,
    XQ_TURN_STATE_READY,
    // From here on there is no way back.
    XQ_TURN_STATE_DEALLOCATING,
    XQ_TURN_STATE_DEALLOCATED,
    XQ_TURN_STATE_DESTROYING,
};

/// A member that is 0 asks for nothing.
struct xq_turn_alloc_param {
    /// In kilobits per second.
    std::int32_t bandwidth = 0;
    std::chrono::seconds lifetime{0};
    /// Any positive value has a blank Send indication leave whenever the session's timer finds nothing else to send.
    std::chrono::seconds keep_alive_interval{0};
};

enum xq_turn_perm_option : unsigned {
    /// Refresh the permission for as long as the allocation lasts.
    XQ_TURN_PERM_RENEW = 0x1,
};

struct xq_turn_session_cb {
    /// Required. The packet lasts for the call only, even when it gives XQ_EPENDING.
    xq_status (*on_send_pkt)(xq_turn_session *session, xq::bytes packet, const xq_sockaddr &destination) = nullptr;
    void (*on_channel_bound)(xq_turn_session *session, const xq_sockaddr &peer, std::uint16_t channel_number) = nullptr;
    /// The data may be changed in place.
    void (*on_rx_data)(xq_turn_session *session, xq::mutable_bytes data, const xq_sockaddr &peer) = nullptr;
    void (*on_state)(xq_turn_session *session, xq_turn_state old_state, xq_turn_state new_state) = nullptr;
};

struct xq_turn_session_info {
    xq_turn_state state = XQ_TURN_STATE_NULL;
    /// Why the session is ending; 0 for an orderly end.
    xq_status last_status = XQ_SUCCESS;
    xq_turn_tp_type conn_type = XQ_TURN_TP_UDP;
    xq_sockaddr server;
    xq_sockaddr mapped_addr;
    xq_sockaddr relay_addr;
    /// Until the next Refresh is due.
    std::chrono::seconds lifetime{0};
};

const char *xq_turn_state_name(xq_turn_state state);
void xq_turn_alloc_param_default(xq_turn_alloc_param *param);
void xq_turn_alloc_param_copy(xq_turn_alloc_param *out, const xq_turn_alloc_param &param);

/// `name` and `group_lock` may be null.
[[nodiscard]] xq_status xq_turn_sess_create(const xq_stun_config &cfg, const char *name, int family,
                                            xq_turn_tp_type conn_type, xq_group_lock *group_lock,
                                            const xq_turn_session_cb &callbacks, void *user_data,
                                            xq_turn_session **out);

/// Ends the session in order: an allocation, also one still being asked for, is given back first.
xq_status xq_turn_sess_shutdown(xq_turn_session *session);
/// Ends the session without a word to the server.
xq_status xq_turn_sess_destroy(xq_turn_session *session, xq_status last_status);

/// Once only. A name is looked up through the resolver (SRV, then A when there is a default port), or without one
/// through the system, which blocks.
[[nodiscard]] xq_status xq_turn_sess_set_server(xq_turn_session *session, xq_str domain, std::uint16_t default_port,
                                                xq_dns_resolver *resolver);
/// A long-term credential, which is copied.
xq_status xq_turn_sess_set_credential(xq_turn_session *session, const xq_stun_auth_cred &cred);

/// Asks for the allocation, as soon as the server is resolved. `param` may be null.
[[nodiscard]] xq_status xq_turn_sess_alloc(xq_turn_session *session, const xq_turn_alloc_param *param);

/// Lets the hosts of these addresses, whatever their ports, send to the relayed address. One request carries them all.
/// `options` are xq_turn_perm_option bits. Like binding a channel, it is XQ_EINVALIDOP unless the allocation is ready.
xq_status xq_turn_sess_set_perm(xq_turn_session *session, std::span<const xq_sockaddr> addresses, unsigned options);

/// Once the server has agreed, data to and from the peer has 4 bytes of framing in place of a STUN message's 36.
xq_status xq_turn_sess_bind_channel(xq_turn_session *session, const xq_sockaddr &peer);

/// Asks for the peer's permission first when it has none. XQ_EIGNORED unless the allocation is ready.
xq_status xq_turn_sess_sendto(xq_turn_session *session, xq::bytes data, const xq_sockaddr &peer);

/// Handles one STUN or ChannelData message from the server. `*parsed_length` (which may be null) tells how much of the
/// packet that was, and is 0 when more is needed or the message was bad.
xq_status xq_turn_sess_on_rx_pkt(xq_turn_session *session, xq::mutable_bytes packet, std::size_t *parsed_length);

xq_status xq_turn_sess_get_info(xq_turn_session *session, xq_turn_session_info *info);
/// Takes xq_stun_sess_log_flag bits.
void xq_turn_sess_set_log(xq_turn_session *session, unsigned flags);
void xq_turn_sess_set_user_data(xq_turn_session *session, void *user_data);
void *xq_turn_sess_get_user_data(const xq_turn_session *session);
