// The complete ICE endpoint of one media stream: for each component a STUN socket and perhaps a TURN socket, the
// candidates gathered from them, and the ICE session that picks among those.
//
//     create -> gathering reported -> init_ice -> (offer and answer) -> start_ice -> negotiation reported
//
// Data can be sent as soon as gathering has ended: from the default candidate at first, and so also to a peer without
// ICE, and on the chosen pair once negotiation has succeeded.
//
// One group lock covers it all. Any thread may call; every function takes the lock, and both callbacks run with it
// held. A callback may destroy the transport, and none is made once xq_ice_strans_destroy has been called. Texts and
// candidates that queries point to stay valid until then.
#pragma once

#include <xqnath/ice/session.hpp>
#include <xqnath/stun/socket.hpp>
#include <xqnath/turn/socket.hpp>

struct xq_ice_strans;

/// For each component, of its own gathering.
inline constexpr std::size_t XQ_ICE_ST_MAX_CAND = 8;

enum xq_ice_strans_op : int {
    /// Gathering candidates. Reported once.
    XQ_ICE_STRANS_OP_INIT,
    XQ_ICE_STRANS_OP_NEGOTIATION,
    /// Reported only as a failure: a TURN allocation was lost and could not be replaced.
    XQ_ICE_STRANS_OP_KEEP_ALIVE,
};

enum xq_ice_strans_state : int {
    XQ_ICE_STRANS_STATE_NULL,
    /// Gathering; also where xq_ice_strans_stop_ice leads.
    XQ_ICE_STRANS_STATE_INIT,
    XQ_ICE_STRANS_STATE_READY,
    XQ_ICE_STRANS_STATE_SESS_READY,
    XQ_ICE_STRANS_STATE_NEGO,
    /// Negotiation has succeeded.
    XQ_ICE_STRANS_STATE_RUNNING,
    XQ_ICE_STRANS_STATE_FAILED,
};

struct xq_ice_strans_cb {
    /// The packet is aligned to 4 bytes, and may be changed in place.
    void (*on_rx_data)(xq_ice_strans *transport, unsigned comp_id, xq::mutable_bytes packet,
                       const xq_sockaddr &source) = nullptr;
    void (*on_ice_complete)(xq_ice_strans *transport, xq_ice_strans_op op, xq_status status) = nullptr;
};

/// Host and server-reflexive candidates.
struct xq_ice_strans_stun_cfg {
    xq_stun_sock_cfg sock_cfg;
    unsigned max_host_cands = 64;
    /// Whether an address in 127.0.0.0/8 may be a host candidate. Only a socket that is bound to one has such.
    bool allow_loopback = false;
    /// Empty for no server-reflexive candidate.
    xq_str server;
    std::uint16_t port = XQ_STUN_PORT;
    /// Go on without the server-reflexive candidate when the server does not answer.
    bool ignore_stun_error = false;
};

/// The relayed candidate.
struct xq_ice_strans_turn_cfg {
    xq_turn_sock_cfg sock_cfg;
    /// Empty for none.
    xq_str server;
    std::uint16_t port = 0;
    xq_turn_tp_type conn_type = XQ_TURN_TP_UDP;
    xq_stun_auth_cred auth_cred;
    xq_turn_alloc_param alloc_param;
};

/// A member that is not 0 overrides that of both socket configurations.
struct xq_ice_strans_comp_cfg {
    xq_qos_type qos_type = XQ_QOS_TYPE_BEST_EFFORT;
    xq_qos_params qos_params;
    unsigned so_rcvbuf_size = 0;
    unsigned so_sndbuf_size = 0;
};

struct xq_ice_strans_cfg {
    int family = XQ_AF_INET;
    xq_stun_config stun_cfg;
    /// Without one, server names are looked up through the system, which blocks.
    xq_dns_resolver *resolver = nullptr;
    xq_ice_sess_options options;
    xq_ice_strans_stun_cfg stun;
    xq_ice_strans_turn_cfg turn;
    std::array<xq_ice_strans_comp_cfg, XQ_ICE_MAX_COMP> comp;
};

void xq_ice_strans_cfg_default(xq_ice_strans_cfg *cfg);
/// The server names and the credential of the copy lie in the pool.
void xq_ice_strans_cfg_copy(xq_pool *pool, xq_ice_strans_cfg *out, const xq_ice_strans_cfg &cfg);

const char *xq_ice_strans_state_name(xq_ice_strans_state state);

/// Opens the sockets of 1 to 4 components and starts gathering. `*out` is set before any callback, and gathering may be
/// reported before the call returns; after a failure no callback has been or will be made. `name` may be null.
[[nodiscard]] xq_status xq_ice_strans_create(const char *name, const xq_ice_strans_cfg &cfg, unsigned comp_count,
                                             void *user_data, const xq_ice_strans_cb &callbacks, xq_ice_strans **out);

/// The memory goes with the group lock, once the TURN allocations have been given back.
xq_status xq_ice_strans_destroy(xq_ice_strans *transport);

/// Makes the ICE session from the candidates that are ready. An empty user fragment or password is replaced by a random
/// one. XQ_EINVALIDOP when there is a session.
[[nodiscard]] xq_status xq_ice_strans_init_ice(xq_ice_strans *transport, xq_ice_sess_role role,
                                               xq_ice_credentials local = {});

/// Starts the connectivity checks; everything is copied.
[[nodiscard]] xq_status xq_ice_strans_start_ice(xq_ice_strans *transport, xq_ice_credentials remote,
                                                std::span<const xq_ice_sess_cand> remote_cands);

/// Ends the ICE session, if any. The sockets and their candidates stay, for the next one.
xq_status xq_ice_strans_stop_ice(xq_ice_strans *transport);

/// `destination` counts only until negotiation has succeeded. The data is not needed after the call.
xq_status xq_ice_strans_sendto(xq_ice_strans *transport, unsigned comp_id, xq::bytes data,
                               const xq_sockaddr &destination);

void *xq_ice_strans_get_user_data(const xq_ice_strans *transport);
/// For an owner to guard its own state with, to make several calls as one, and to add a destroy handler to.
xq_group_lock *xq_ice_strans_get_group_lock(const xq_ice_strans *transport);

xq_ice_strans_state xq_ice_strans_get_state(xq_ice_strans *transport);
bool xq_ice_strans_has_sess(xq_ice_strans *transport);
/// Started, and not yet complete.
bool xq_ice_strans_sess_is_running(xq_ice_strans *transport);
/// With success or with failure.
bool xq_ice_strans_sess_is_complete(xq_ice_strans *transport);
/// The components that both sides have, once negotiation has started; until then, this side's.
unsigned xq_ice_strans_get_running_comp_cnt(xq_ice_strans *transport);

/// Unknown without a session.
xq_ice_sess_role xq_ice_strans_get_role(xq_ice_strans *transport);
/// XQ_EINVALIDOP without a session.
xq_status xq_ice_strans_change_role(xq_ice_strans *transport, xq_ice_sess_role role);

/// Either may be null. XQ_EINVALIDOP without a session, and for `remote` before negotiation has started.
xq_status xq_ice_strans_get_ufrag_pwd(xq_ice_strans *transport, xq_ice_credentials *local, xq_ice_credentials *remote);

/// Copies as many of the session's local candidates of a component as fit, and tells how many in `*count`.
xq_status xq_ice_strans_enum_cands(xq_ice_strans *transport, unsigned comp_id, std::span<xq_ice_sess_cand> cands,
                                   std::size_t *count);

/// The local candidate of the component's valid pair; without one, the candidate most likely to reach any peer.
xq_status xq_ice_strans_get_def_cand(xq_ice_strans *transport, unsigned comp_id, xq_ice_sess_cand *cand);

/// A copy of the component's best valid pair.
std::optional<xq_ice_sess_check> xq_ice_strans_get_valid_pair(xq_ice_strans *transport, unsigned comp_id);

/// Whether the ICE session has confirmed that the peer sends from this address on the component (see
/// xq_ice_sess_is_confirmed_source); never without a session.
bool xq_ice_strans_is_confirmed_source(xq_ice_strans *transport, unsigned comp_id, const xq_sockaddr &address);
/// Passes xq_ice_sess_note_media_source on to the session, if there is one.
void xq_ice_strans_note_media_source(xq_ice_strans *transport, unsigned comp_id, const xq_sockaddr &address);
