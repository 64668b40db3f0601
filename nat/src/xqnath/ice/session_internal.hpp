// The ICE session's record, and what the sources of its stages need of each other. The group lock is held.
#pragma once

#include <xq/text_writer.hpp>
#include <xqnath/common/group_member.hpp>
#include <xqnath/ice/session.hpp>
#include <xqnath/stun/session.hpp>

/// What a peer's Binding request said, kept when it comes before the peer's candidates are known.
struct xq_ice_rx_check {
    std::uint8_t comp_id = 0;
    std::uint8_t transport_id = 0;
    xq_sockaddr source;
    bool use_candidate = false;
    std::uint32_t priority = 0;
};

namespace xqnath::ice {

/// Where a check of the peer's came from, authenticated.
struct checking_source {
    std::uint8_t comp_id = 0;
    xq_sockaddr address;
    /// When a check last came from it, on the session's source clock.
    std::uint64_t confirmed = 0;
    /// When its media were last let through after another source's, on the same clock; 0 while it has carried none.
    std::uint64_t carried_media = 0;
};

struct component {
    xq_ice_session *session = nullptr;
    std::uint8_t id = 0;
    /// Its user data is this record.
    xq_stun_session *stun = nullptr;
    // The valid list's entries of the highest priority: of all, and of the nominated ones.
    const xq_ice_sess_check *valid = nullptr;
    const xq_ice_sess_check *nominated = nullptr;
};

/// The token of every STUN message: which of the owner's sockets it came in on, or is to leave on.
struct transport {
    std::uint8_t id = 0;
};

using candidate_list = xq::fixed_vector<xq_ice_sess_cand, XQ_ICE_MAX_CAND>;
using check_list = xq::fixed_vector<xq_ice_sess_check, XQ_ICE_MAX_CHECKS>;

/// What the session's timer will do.
enum timer_action { no_action, report_completion, give_up_on_nomination, start_nomination, send_keep_alive };

} // namespace xqnath::ice

struct xq_ice_session : xqnath::group_member {
    xq_ice_sess_cb callbacks;
    void *user_data = nullptr;
    xq_ice_sess_options options;
    xq_ice_type_prefs prefs = XQ_ICE_DEFAULT_TYPE_PREFS;

    xq_ice_sess_role role = XQ_ICE_SESS_ROLE_UNKNOWN;
    std::uint64_t tie_breaker = 0;

    xq_ice_credentials local;
    xq_ice_credentials remote;
    /// The USERNAME of this side's checks.
    xq_str tx_username;

    xq::fixed_vector<xqnath::ice::component, XQ_ICE_MAX_COMP> components;
    std::array<xqnath::ice::transport, XQ_ICE_MAX_TRANSPORTS> transports{{{0}, {1}, {2}, {3}}};

    // Once checking can begin these only grow, so pointers into them stay good.
    xqnath::ice::candidate_list local_cands;
    xqnath::ice::candidate_list remote_cands;
    /// By falling priority, and then the pairs that the peer's checks have revealed.
    xqnath::ice::check_list checks;
    xqnath::ice::check_list valid_list;

    xq::fixed_vector<xq_ice_rx_check, XQ_ICE_MAX_CHECKS> early_checks;
    /// One entry each, as many as there may be checks; the peer has no use for more sources than that. Anyone who has
    /// read the credentials can fill it, so a newcomer takes the place of the one that has carried no media and was
    /// confirmed longest ago, and never that of the source whose media come now (see yielding_source).
    xq::fixed_vector<xqnath::ice::checking_source, XQ_ICE_MAX_CHECKS> checking_sources;
    /// Orders what happens to the checking sources.
    std::uint64_t source_clock = 0;

    bool checks_running = false;
    /// A controlling agent's checks carry USE-CANDIDATE from now on.
    bool nominating = false;
    bool complete = false;
    xq_status final_status = XQ_SUCCESS;
    std::size_t keep_alive_count = 0;

    xq_timer_heap *timer_heap = nullptr;
    xq_timer_entry pacing_timer;
    xq_timer_entry timer;

    xqnath::ice::component &component(unsigned id) { return components[id - 1]; }
    bool has_component(unsigned id) const { return id >= 1 && id <= components.size(); }
    bool is_controlling() const { return role == XQ_ICE_SESS_ROLE_CONTROLLING; }
    void on_group_gone();
};

namespace xqnath::ice {

// session.cpp

component &component_of(const xq_stun_session *stun);

/// Arms one of the session's two timers anew.
void arm(xq_ice_session *ice, xq_timer_entry *timer, int id, std::chrono::milliseconds delay);

/// The component's candidate at that address, or null.
const xq_ice_sess_cand *find_candidate(const candidate_list &list, unsigned comp_id, const xq_sockaddr &address);

// check_list.cpp

xq_ice_sess_check make_pair(const xq_ice_session *ice, const xq_ice_sess_cand *lcand, const xq_ice_sess_cand *rcand);
xq_ice_sess_check *find_pair(check_list &list, const xq_ice_sess_cand *lcand, const xq_ice_sess_cand *rcand);

/// Whether two pairs' packets take the same way. A valid pair's local candidate need not be that of the check that
/// found it.
bool same_path(const xq_ice_sess_check &a, const xq_ice_sess_check &b);

int index_of(const check_list &list, const xq_ice_sess_check &check);
const char *state_name(xq_ice_sess_check_state state);
void set_check_state(xq_ice_session *ice, xq_ice_sess_check *check, xq_ice_sess_check_state state,
                     xq_status error = XQ_SUCCESS);
void log_by_priority(const xq_ice_session *ice, const char *title, check_list list);

/// A pair as the log shows it.
class check_text : public xq::text_buffer<2 * XQ_SOCKADDR_TEXT_SIZE + 16> {
public:
    check_text(const check_list &list, const xq_ice_sess_check &check);
};

// outgoing_checks.cpp

void on_pacing_timer(xq_timer_heap *heap, xq_timer_entry *timer);
void restart_pacing(xq_ice_session *ice);

/// A check that cannot be sent fails.
void perform_check(xq_ice_session *ice, xq_ice_sess_check *check);
/// Drops the request in flight, if any, without a result.
void cancel_request(xq_ice_session *ice, xq_ice_sess_check *check);

void on_check_result(xq_stun_session *stun, xq_status status, void *token, xq_stun_tx_data *request,
                     const xq_stun_msg *response, const xq_sockaddr *source);

// incoming_checks.cpp

xq_status on_request(xq_stun_session *stun, xq::bytes packet, const xq_stun_rx_data &rdata, void *token,
                     const xq_sockaddr &source);
void handle_early_checks(xq_ice_session *ice);

// conclusion.cpp

/// Makes an entry of the valid list its component's choice, unless that has a better one.
void consider_valid_pair(xq_ice_session *ice, const xq_ice_sess_check *valid);

/// Draws the consequences of a check's success or failure, up to ending ICE.
void on_check_ended(xq_ice_session *ice, const xq_ice_sess_check &check);

void on_session_timer(xq_timer_heap *heap, xq_timer_entry *timer);

} // namespace xqnath::ice
