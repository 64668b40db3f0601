// The least that can own INVITE sessions: it places and takes calls on one endpoint, and notes what happens to them.
#pragma once

#include <sip-core/tests/support/test_module.hpp>
#include <xqsip-session/invite_messages.hpp>
#include <xqsip-session/session_timer.hpp>

#include <deque>
#include <mutex>

using namespace std::chrono_literals;

/// The text of a description with one audio stream. `more` holds further lines.
std::string sdp(const std::string &formats = "0 8", const std::string &more = {});

struct leg_setting {
    unsigned options = XQSIP_INV_SUPPORT_100REL | XQSIP_INV_SUPPORT_TIMER;
    xqsip_timer_setting timer;
    /// What it answers offers from; empty to refuse them.
    std::string local = sdp();
    /// Whether a caller's INVITE, or a callee's answer to an INVITE without one, has an offer.
    bool offers = true;
    /// The Route header values that a caller's dialog starts with, as an outbound proxy's.
    std::string routes;
};

/// One session. It stays readable after its end; with worker threads, only under lock().
struct leg : leg_setting {
    xqsip_inv_session *inv = nullptr;
    xq::group_ref memory;

    /// The names of the states reported, joined by blanks.
    std::string states;
    /// The result of each negotiation.
    std::vector<xq_status> media;
    unsigned forks_followed = 0;
    /// Taken from the front for each target; the last one stays.
    std::deque<xqsip_redirect_op> decisions{XQSIP_REDIRECT_ACCEPT};
    std::function<void()> on_state, on_media;

    xqsip::locked_dialog lock() const { return xqsip::locked_dialog{inv->dlg}; }
    xqsip_inv_state state() const;
    /// The text of the active local description.
    std::string active() const;

    // Each builds a message and sends it. An empty description is none.
    xq_status answer(int code, const std::string &contacts = {});
    xq_status hang_up(int code = XQSIP_SC_OK);
    xq_status reinvite(const std::string &offer = sdp());
    xq_status update(const std::string &offer = sdp());
    xq_status cancel_reinvite();
};

/// When it goes, every session must have ended, and have said so once, and nothing of any may be left.
class switchboard {
public:
    explicit switchboard(xq::test::steered_clock::mode clock_mode = xq::test::steered_clock::frozen);
    ~switchboard();

    /// Sends the INVITE, and does not poll.
    leg &call(const std::string &uri, const leg_setting &setting = {});
    /// Of the calls taken so far, each of which has been answered 100.
    leg &callee(std::size_t index);
    leg &callee() { return callee(callee_count() - 1); }
    std::size_t callee_count();

    void settle() { endpoint.settle(); }
    void pass(std::chrono::milliseconds time) { endpoint.advance(clock, time, time < 60s ? 100ms : 1s); }

    /// What has been sent since this was last asked, as in "INVITE+ 100 200+ ACK", where "+" marks a body.
    std::string wire();

    xq::test::steered_random random;
    xq::test::steered_clock clock;
    xq::test::sip_endpoint endpoint;

    /// For the calls that it takes.
    leg_setting callee_setting;
    /// The first `lose_count` received requests of this method are dropped.
    std::string lost_method;
    unsigned lose_count = UINT_MAX;
    /// The session that the last INVITE taken has asked to replace.
    xqsip_inv_session *replaced = nullptr;

    /// For a test whose sessions need other callbacks; read when the switchboard is made.
    static inline xqsip_inv_callback extra_callbacks;

private:
    leg &add_leg(std::deque<leg> &legs, xqsip_inv_session *inv, const leg_setting &setting);
    bool take_invite(xqsip_rx_data *invite);
    xq_status note_sent(const xqsip_tx_data *tdata);

    xq::test::test_module network_{endpoint, XQSIP_MOD_PRIORITY_TRANSPORT_LAYER - 1};
    xq::test::test_module application_{endpoint};
    std::size_t idle_pools_ = 0;

    std::mutex mutex_;
    std::deque<leg> callers_, callees_;
    std::string wire_;
};
