// The ICE stream transport's record, and what its sources need of each other: gathering.cpp owns the sockets,
// negotiation.cpp the ICE session, and stream_transport.cpp the whole. The group lock is held.
#pragma once

#include <xqnath/common/group_member.hpp>
#include <xqnath/ice/stream_transport.hpp>

namespace xqnath::strans {

/// The transport ids of candidates.
enum socket_id : std::uint8_t { stun_socket = 1, turn_socket = 2 };

/// The user data of its sockets.
struct component {
    xq_ice_strans *transport = nullptr;
    std::uint8_t id = 0;

    xq_stun_sock *stun_sock = nullptr;
    xq_turn_sock *turn_sock = nullptr;
    bool turn_log_off = false;
    /// Allocations lost or refused since the last one was granted.
    unsigned turn_error_count = 0;

    xq::fixed_vector<xq_ice_sess_cand, XQ_ICE_ST_MAX_CAND> cands;
    std::size_t default_cand = 0;

    /// The first of the type, or null.
    xq_ice_sess_cand *find(xq_ice_cand_type type);
};

} // namespace xqnath::strans

struct xq_ice_strans : xqnath::group_member {
    xq_ice_strans_cfg cfg;
    xq_ice_strans_cb callbacks;
    void *user_data = nullptr;
    xq_ice_strans_state state = XQ_ICE_STRANS_STATE_NULL;
    xq::fixed_vector<xqnath::strans::component, XQ_ICE_MAX_COMP> components;

    /// XQ_EPENDING while gathering. A result that comes while components are still being made waits here.
    xq_status gathering_status = XQ_EPENDING;
    bool gathering_reported = false;

    xq_ice_session *session = nullptr;
    xq_time_val negotiation_start;

    xqnath::strans::component &component(unsigned id) { return components[id - 1]; }
    bool has_component(unsigned id) const { return id >= 1 && id <= components.size(); }
    void on_group_gone();
};

namespace xqnath::strans {

// gathering.cpp

/// Opens the next component's sockets and starts getting its candidates.
[[nodiscard]] xq_status add_component(xq_ice_strans *transport);
void close_sockets(component *comp);
/// Tells the owner once gathering has failed, or no candidate is pending.
void report_gathering_when_done(xq_ice_strans *transport);

// stream_transport.cpp

void report(xq_ice_strans *transport, xq_ice_strans_op op, xq_status status);
void on_packet(component *comp, socket_id from, xq::mutable_bytes packet, const xq_sockaddr &source);
void deliver(xq_ice_strans *transport, unsigned comp_id, xq::mutable_bytes packet, const xq_sockaddr &source);
xq_status send_packet(component *comp, unsigned transport_id, xq::bytes packet, const xq_sockaddr &destination);
/// Media is about to flow through the relay, and would flood the log.
void silence_turn_indications(component *comp);

} // namespace xqnath::strans
