// Making, answering, ending and inspecting calls.
//
// An id outside the configured number of calls gives XQ_EINVAL, a free slot XQSIP_ESESSIONTERMINATED, and a call whose
// dialog stays busy for two seconds XQ_ETIMEDOUT. Every `setting` and `msg_data` may be null, and an empty reason means
// the code's own.
#pragma once

#include <xq/fixed_string.hpp>
#include <xqmedia/types.hpp>
#include <xqsip-session/invite_session.hpp>
#include <xqsip-session/redirection.hpp>
#include <xqsua/call/record/setting.hpp>
#include <xqsua/core/ids.hpp>
#include <xqsua/core/msg_data.hpp>

inline constexpr std::size_t XQSUA_MAX_CALL_MEDIA = 16;

enum xqsua_call_media_status {
    XQSUA_CALL_MEDIA_NONE,
    XQSUA_CALL_MEDIA_ACTIVE,
    XQSUA_CALL_MEDIA_LOCAL_HOLD,
    XQSUA_CALL_MEDIA_REMOTE_HOLD,
    XQSUA_CALL_MEDIA_ERROR,
};

struct xqsua_call_media_info {
    /// Of the media line; -1 for none.
    int index = -1;
    xqmedia_type type = XQMEDIA_TYPE_NONE;
    xqmedia_dir dir = XQMEDIA_DIR_NONE;
    xqsua_call_media_status status = XQSUA_CALL_MEDIA_NONE;
    /// Of an audio line that has a stream.
    xqsua_conf_port_id conf_slot = XQSUA_INVALID_ID;
};

/// It owns its texts, which are cut to fit.
struct xqsua_call_info {
    using text = xq::fixed_string<128>;

    xqsua_call_id id = XQSUA_INVALID_ID;
    /// XQSIP_ROLE_UAC when we called.
    xqsip_role role = XQSIP_ROLE_UAC;
    xqsua_acc_id acc_id = XQSUA_INVALID_ID;
    void *user_data = nullptr;

    text local_info;
    text local_contact;
    text remote_info;
    text remote_contact;
    /// The Call-ID header.
    text call_id;

    xqsua_call_setting setting;
    xqsip_inv_state state = XQSIP_INV_STATE_NULL;
    xq_str state_text;
    int last_status = 0;
    text last_status_text;

    /// The first audio line in use.
    xqsua_call_media_info audio;
    xq::fixed_vector<xqsua_call_media_info, XQSUA_MAX_CALL_MEDIA> media;
    /// The lines that are being prepared for the next SDP.
    xq::fixed_vector<xqsua_call_media_info, XQSUA_MAX_CALL_MEDIA> provisional_media;

    /// Whether the last offer was the peer's, and how many usable lines it had.
    bool remote_offerer = false;
    unsigned remote_audio_count = 0;
    unsigned remote_video_count = 0;

    xq_time_val connect_duration;
    xq_time_val total_duration;
};

/// The INVITE leaves as soon as the media transports are ready, which with ICE is after this has returned. XQ_ETOOMANY
/// when every slot is taken, XQ_EINVALIDOP for an invalid account. `id` may be null.
xq_status xqsua_call_make_call(xqsua_acc_id account, xq_str destination, const xqsua_call_setting *setting,
                               void *user_data, const xqsua_msg_data *msg_data, xqsua_call_id *id);

/// Any code from 100 to 699. Only the first setting counts. While the media is not ready the answer is queued.
xq_status xqsua_call_answer(xqsua_call_id id, int code, const xqsua_call_setting *setting, xq_str reason,
                            const xqsua_msg_data *msg_data);

/// Sends BYE, CANCEL or a final response, as the state calls for. Code 0 picks one: 603 to refuse a call.
xq_status xqsua_call_hangup(xqsua_call_id id, int code, xq_str reason, const xqsua_msg_data *msg_data);
void xqsua_call_hangup_all();

/// Gives the decision that on_call_redirected has put off.
xq_status xqsua_call_process_redirect(xqsua_call_id id, xqsip_redirect_op decision);

xq_status xqsua_call_get_info(xqsua_call_id id, xqsua_call_info *info);

// These three give false or XQSUA_INVALID_ID for any id that names no call.

/// Whether it has an INVITE session that has not ended.
bool xqsua_call_is_active(xqsua_call_id id);
/// Whether it has an audio stream.
bool xqsua_call_has_media(xqsua_call_id id);
/// The bridge's slot of that stream.
xqsua_conf_port_id xqsua_call_get_conf_port(xqsua_call_id id);

/// The calls that have an INVITE session. It takes no lock, so the mixing tick may ask.
unsigned xqsua_call_get_count();
unsigned xqsua_call_get_max_count();
/// Fills the first `*count` ids with those calls, in rising order. XQ_EINVAL without room for any.
xq_status xqsua_enum_calls(std::span<xqsua_call_id> ids, std::size_t *count);
