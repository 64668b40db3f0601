// What the library keeps of a call.
//
// The record lies in the pool of its dialog and is guarded by that dialog's lock. Any send, and any call to the
// application, may end the call. That frees its slot for another, but whoever holds the dialog can go on reading the
// record, and learns from `ended` what has happened.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/timer.hpp>
#include <xqnath/stun/nat_detect.hpp>
#include <xqsua/account/config.hpp>
#include <xqsua/call/record/line.hpp>

struct xqsip_evsub;

namespace xqsua {

inline constexpr const char *call_sender = "xqsua_call";

/// An answer that the application gave before the media was ready.
struct pending_answer : xq_list_node {
    int code = 0;
    xq_str reason;
    const xqsua_msg_data *msg_data = nullptr;
};

/// Of the offers that the library makes by itself.
struct follow_up_state {
    xq_timer_entry timer;
    unsigned attempts = 0;
    bool ice_update_sent = false;
    bool awaits_confirmation = false;
};

/// Of an incoming call that nobody has answered yet.
struct unanswered_state {
    xq_timer_entry timer;
    /// What ends it when the timer falls: 487 when the INVITE has expired, else 480.
    int code = 0;
    std::chrono::seconds after{};
};

/// On the monotonic clock.
struct call_times {
    xq_time_val start;
    std::optional<xq_time_val> first_response;
    std::optional<xq_time_val> connected;
    std::optional<xq_time_val> disconnected;
};

} // namespace xqsua

struct xqsua_call {
    xqsua_call_id index = XQSUA_INVALID_ID;
    xqsua_acc_id acc_id = XQSUA_INVALID_ID;
    void *user_data = nullptr;

    xqsip_dialog *dialog = nullptr;
    /// Null while an outgoing call waits for its media.
    xqsip_inv_session *inv = nullptr;
    xqsua_secure_level secure_level = XQSUA_SECURE_NONE;

    xqsua_call_setting setting;
    /// An answer has brought its setting, or has made the offer.
    bool setting_applied = false;

    int last_code = 0;
    xqsua_call_info::text last_text;
    xqsua::call_times times;

    xqsua::media_channel media;
    xq_stun_nat_type remote_nat_type = XQ_STUN_NAT_TYPE_UNKNOWN;
    xqsua_call_hold_type hold_type = XQSUA_CALL_HOLD_TYPE_RFC3264;
    bool local_hold = false;
    xqsua::follow_up_state follow_up;
    xqsua::unanswered_state unanswered;

    // These wait for the media.
    const xqsua_msg_data *invite_data = nullptr;
    xq_list<xqsua::pending_answer> pending_answers;

    // These lie in older dialogs. The record runs no destructor, so the reference that keeps each dialog is dropped by
    // forget_replaced_call() and forget_transferor(), which give_back() calls for a call that ends.
    xqsua_call *replaced = nullptr;
    xq::group_ref_slot replaced_dialog;
    /// Of the REFER that this call was made for.
    xqsip_evsub *transferor = nullptr;
    xq::group_ref_slot transferor_dialog;

    bool hanging_up = false;
    bool ended = false;
    /// How many xqsua::release_deferral there are.
    unsigned release_deferrals = 0;

    void set_last_status(int code, xq_str text = {})
    {
        last_code = code;
        last_text = text.empty() ? xqsip_get_status_text(code) : text;
    }

    bool is_confirmed() const { return inv && inv->state == XQSIP_INV_STATE_CONFIRMED; }
    xqmedia_sdp_neg_state negotiation() const { return xqmedia_sdp_neg_get_state(inv ? inv->neg : nullptr); }
};
