// The TURN session's record, and what its two halves need of each other: the allocation (session.cpp), and the
// permissions, channels and data that pass through it (relay.cpp). The group lock is held.
#pragma once

#include <xq/hash.hpp>
#include <xqnath/common/server_lookup.hpp>
#include <xqnath/stun/session.hpp>
#include <xqnath/turn/session.hpp>

namespace xqnath::turn {

inline constexpr std::chrono::seconds usual_timer_interval{15};
inline constexpr std::size_t send_buffer_size = 3000;
inline constexpr std::uint16_t first_channel_number = 0x4000;

} // namespace xqnath::turn

struct xq_turn_session : xqnath::group_member {
    xq_turn_session_cb callbacks;
    void *user_data = nullptr;
    int family = XQ_AF_UNSPEC;
    xq_turn_tp_type conn_type = XQ_TURN_TP_UDP;
    xq_stun_session *stun = nullptr;

    xq_turn_state state = XQ_TURN_STATE_NULL;
    xq_status last_status = XQ_SUCCESS;
    // What was asked for while an answer was still awaited.
    bool pending_destroy = false;
    bool pending_alloc = false;

    xqnath::srv_lookup lookup;
    /// The one in use, and then those still to be tried.
    xqnath::server_addresses servers;

    xq_turn_alloc_param alloc_param;
    xq_sockaddr mapped_addr;
    xq_sockaddr relay_addr;
    xq_time_val refresh_due;

    xq_timer_heap *timer_heap = nullptr;
    xq_timer_entry timer;
    /// How often the timer looks for what must be refreshed.
    std::chrono::seconds timer_interval = xqnath::turn::usual_timer_interval;

    xq_hash_table *permissions_by_host = nullptr;
    std::uintptr_t permission_request_count = 0;
    xq_hash_table *channels_by_peer = nullptr;
    xq_hash_table *channels_by_number = nullptr;
    std::uint16_t next_channel_number = xqnath::turn::first_channel_number;

    /// Send indications are too many to draw a transaction id for each, so they count up from a random one.
    std::array<std::uint32_t, 3> indication_id{};
    std::array<std::uint8_t, xqnath::turn::send_buffer_size> send_buffer;

    xq_sockaddr server() const { return servers.empty() ? xq_sockaddr{} : servers.front(); }
    void on_group_gone();
};

namespace xqnath::turn {

/// Why a request failed, in the server's words where it gave any.
class failure {
public:
    failure(xq_status status, const xq_stun_msg *response);
    failure(xq_status status, xq_str reason) : status_{status}, reason_{reason} {}

    xq_status status() const { return status_; }
    /// The STUN error code, or -1 for an error response that has none, or else the status.
    int code() const { return code_; }
    xq_str reason() const { return reason_.empty() ? status_text_.c_str() : reason_; }

private:
    xq_status status_;
    int code_ = status_;
    xq_str reason_;
    xq::status_text status_text_{status_};
};

/// Moves on to the next server after a failed Allocate, and otherwise ends the session.
void fail(xq_turn_session *session, std::uint16_t method, const failure &cause);

/// For a server that could not be reached or refused the allocation: the servers that SRV gave are tried in turn
/// (RFC 2782), so the session goes back to Resolved with the next one, and ends only when none is left. Under the
/// group lock.
void try_next_server(xq_turn_session *session, xq_status status);

[[nodiscard]] xq_status create_request(xq_turn_session *session, std::uint16_t method, unsent_tx_data *out);
xq_status send_request(xq_turn_session *session, unsent_tx_data request, void *token = nullptr);

/// Refreshes the channels and permissions that are about to lapse, and returns whether there were any.
bool refresh_relay(xq_turn_session *session);

void on_channel_bind_result(xq_turn_session *session, xq_status status, void *token, const xq_stun_msg *response);
void on_permission_result(xq_turn_session *session, xq_status status, void *token, const xq_stun_msg *response);
xq_status on_indication(xq_turn_session *session, const xq_stun_msg &msg);

} // namespace xqnath::turn
