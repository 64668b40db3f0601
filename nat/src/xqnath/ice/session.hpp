// The ICE agent (RFC 5245) without sockets: it pairs local with remote candidates, checks the pairs, and picks one for
// each component.
//
// Every function takes the session's group lock, and the callbacks run with that held, except those that carry
// application data. A callback may destroy the session. Its memory, and so every text and candidate that a query points
// to, stays until the group lock goes.
#pragma once

#include <xq/group_lock.hpp>
#include <xqnath/errors.hpp>
#include <xqnath/ice/candidate.hpp>
#include <xqnath/stun/config.hpp>

#include <optional>

struct xq_ice_session;
struct xq_stun_tx_data;

inline constexpr unsigned XQ_ICE_MAX_COMP = 4;
/// On each side, for all components together.
inline constexpr std::size_t XQ_ICE_MAX_CAND = 16;
inline constexpr std::size_t XQ_ICE_MAX_CHECKS = 32;
/// Transport ids are below this.
inline constexpr unsigned XQ_ICE_MAX_TRANSPORTS = 4;
/// The length of a generated user fragment.
inline constexpr std::size_t XQ_ICE_UFRAG_LEN = 8;
/// The length of a generated password: RFC 5245, 15.4 asks for 22 characters at least and 128 bits of randomness,
/// which hexadecimal digits give at 32.
inline constexpr std::size_t XQ_ICE_PWD_LEN = 32;

enum xq_ice_sess_role : int {
    XQ_ICE_SESS_ROLE_UNKNOWN,
    XQ_ICE_SESS_ROLE_CONTROLLED,
    XQ_ICE_SESS_ROLE_CONTROLLING,
};

enum xq_ice_sess_check_state {
    XQ_ICE_SESS_CHECK_STATE_FROZEN,
    XQ_ICE_SESS_CHECK_STATE_WAITING,
    XQ_ICE_SESS_CHECK_STATE_IN_PROGRESS,
    XQ_ICE_SESS_CHECK_STATE_SUCCEEDED,
    XQ_ICE_SESS_CHECK_STATE_FAILED,
};

/// A candidate pair. The candidates are the session's, and never change.
struct xq_ice_sess_check {
    const xq_ice_sess_cand *lcand = nullptr;
    const xq_ice_sess_cand *rcand = nullptr;
    std::uint64_t prio = 0;
    xq_ice_sess_check_state state = XQ_ICE_SESS_CHECK_STATE_FROZEN;
    /// The request in flight.
    xq_stun_tx_data *tdata = nullptr;
    bool nominated = false;
    /// Why it failed.
    xq_status err_code = XQ_SUCCESS;
};

struct xq_ice_sess_options {
    /// A controlling agent nominates with every check, instead of checking first and then nominating the best pair.
    bool aggressive = true;
    /// With regular nomination: how long to wait for better pairs once every component has one that works.
    std::chrono::milliseconds nominated_check_delay{400};
    /// How long a controlled agent whose checks have all ended waits for a nomination; negative for ever.
    std::chrono::milliseconds controlled_agent_nomination_timeout{10000};

    bool operator==(const xq_ice_sess_options &) const = default;
};

struct xq_ice_credentials {
    xq_str ufrag;
    xq_str pwd;
};

struct xq_ice_sess_cb {
    /// Once, from a timer.
    void (*on_ice_complete)(xq_ice_session *ice, xq_status status) = nullptr;
    /// Required. The packet lasts for the call only.
    xq_status (*on_tx_pkt)(xq_ice_session *ice, unsigned comp_id, unsigned transport_id, xq::bytes packet,
                           const xq_sockaddr &destination) = nullptr;
    void (*on_rx_data)(xq_ice_session *ice, unsigned comp_id, unsigned transport_id, xq::mutable_bytes packet,
                       const xq_sockaddr &source) = nullptr;
};

const char *xq_ice_sess_role_name(xq_ice_sess_role role);
void xq_ice_sess_options_default(xq_ice_sess_options *options);

/// An empty user fragment or password is replaced by a random one. `name` and `group_lock` may be null.
[[nodiscard]] xq_status xq_ice_sess_create(const xq_stun_config &stun_cfg, const char *name, xq_ice_sess_role role,
                                           unsigned comp_count, const xq_ice_sess_cb &callbacks,
                                           xq_ice_credentials local, xq_group_lock *group_lock, xq_ice_session **out);
xq_status xq_ice_sess_destroy(xq_ice_session *ice);

void xq_ice_sess_set_user_data(xq_ice_session *ice, void *user_data);
void *xq_ice_sess_get_user_data(const xq_ice_session *ice);
void xq_ice_sess_set_options(xq_ice_session *ice, const xq_ice_sess_options &options);
/// Counts for the candidates that are added afterwards.
void xq_ice_sess_set_prefs(xq_ice_session *ice, const xq_ice_type_prefs &prefs);
/// The priorities of pairs that exist already stay as they are.
void xq_ice_sess_change_role(xq_ice_session *ice, xq_ice_sess_role role);

/// Adds a copy of a local candidate, computing its priority. Without a related address it gets its base as that.
/// `index` may be null.
[[nodiscard]] xq_status xq_ice_sess_add_cand(xq_ice_session *ice, const xq_ice_sess_cand &cand, unsigned *index);

/// Pairs the local candidates with copies of the remote ones, and drops the components above the peer's highest.
/// XQ_ETOOMANY beyond the limits above, XQ_ENOTFOUND when no pair can be made, XQ_EINVALIDOP when a list exists.
[[nodiscard]] xq_status xq_ice_sess_create_check_list(xq_ice_session *ice, xq_ice_credentials remote,
                                                      std::span<const xq_ice_sess_cand> remote_cands);

/// Starts checking the list. on_ice_complete follows.
[[nodiscard]] xq_status xq_ice_sess_start_check(xq_ice_session *ice);

/// Sends on the component's best valid pair; XQNATH_EICEINPROGRESS while it has none.
xq_status xq_ice_sess_send_data(xq_ice_session *ice, unsigned comp_id, xq::bytes data);

/// Takes whatever a component's sockets receive, and hands what is not STUN back through on_rx_data.
xq_status xq_ice_sess_on_rx_pkt(xq_ice_session *ice, unsigned comp_id, unsigned transport_id, xq::mutable_bytes packet,
                                const xq_sockaddr &source);

/// Where a session stands.
struct xq_ice_sess_info {
    xq_ice_sess_role role = XQ_ICE_SESS_ROLE_UNKNOWN;
    unsigned comp_count = 0;
    bool has_remote_cands = false;
    /// With success or with failure.
    bool complete = false;
    xq_ice_credentials local;
    xq_ice_credentials remote;
    /// The peer-reflexive ones found so far included.
    std::span<const xq_ice_sess_cand> local_cands;
};

xq_ice_sess_info xq_ice_sess_get_info(xq_ice_session *ice);

/// A copy of the component's best valid pair.
std::optional<xq_ice_sess_check> xq_ice_sess_get_valid_pair(xq_ice_session *ice, unsigned comp_id);

/// Whether the peer has shown that it sends from this address on the component, by what only a holder of the
/// session's credentials can do: a check that came from it, or a check to it that was answered.
bool xq_ice_sess_is_confirmed_source(xq_ice_session *ice, unsigned comp_id, const xq_sockaddr &address);

/// Tells the session that media from this confirmed source were let through on the component, so that the source
/// keeps its place among the sources of checks however many others come.
void xq_ice_sess_note_media_source(xq_ice_session *ice, unsigned comp_id, const xq_sockaddr &address);
