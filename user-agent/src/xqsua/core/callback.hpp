// How the library tells the application what happens.
//
// A callback runs on the thread that caused it: mostly a worker, but also one that is inside a library function. Those
// of a call or a subscription run with its dialog locked. They may call the library, but should not block. Texts and
// records that they are given are valid until they return.
#pragma once

#include <xqnath/ice/stream_transport.hpp>
#include <xqnath/stun/nat_detect.hpp>
#include <xqsip-session/invite_session.hpp>
#include <xqsip-session/registration.hpp>
#include <xqsip-simple/subscription.hpp>
#include <xqsua/core/ids.hpp>

struct xqmedia_event;
struct xqmedia_port;
struct xqmedia_sdp_session;
struct xqmedia_stream;
struct xqmedia_transport;
struct xqsua_call_setting;
struct xqsua_msg_data;
struct xqsua_srv_pres;

struct xqsua_reg_info {
    /// Null when the request has only been sent.
    const xqsip_regc_cbparam *cbparam = nullptr;
    xqsip_regc *regc = nullptr;
    /// False for an unregistration.
    bool renew = false;
};

struct xqsua_mwi_info {
    /// Null for an unsolicited NOTIFY.
    xqsip_evsub *evsub = nullptr;
    xqsip_rx_data *rdata = nullptr;
};

enum xqsua_med_tp_st {
    XQSUA_MED_TP_NULL,
    XQSUA_MED_TP_CREATING,
    XQSUA_MED_TP_IDLE,
    XQSUA_MED_TP_INIT,
    XQSUA_MED_TP_RUNNING,
    /// The line is not used in the SDP.
    XQSUA_MED_TP_DISABLED,
};

struct xqsua_med_tp_state_info {
    unsigned media_index = 0;
    xqsua_med_tp_st state = XQSUA_MED_TP_NULL;
    xq_status status = XQ_SUCCESS;
    /// What to answer a peer with, or 0.
    int sip_code = 0;
    /// Only in the report of a keep-alive failure.
    const xq_ice_strans_op *ice_operation = nullptr;
};

/// For on_create_media_transport: closing the application's transport must close the one that it wraps.
inline constexpr unsigned XQSUA_MED_TP_CLOSE_MEMBER = 1;

enum xqsua_snd_dev_operation { XQSUA_SND_DEV_CLOSE, XQSUA_SND_DEV_OPEN };

/// Any member may be null. Where one has a second form, both are called, that one last.
struct xqsua_callback {
    /// The call's id is free again once this has returned for DISCONNECTED. A call that fails before its INVITE is sent
    /// is reported with a user event.
    void (*on_call_state)(xqsua_call_id call, xqsip_event *event) = nullptr;
    /// After the 100. Without it every call is refused with 480.
    void (*on_incoming_call)(xqsua_acc_id account, xqsua_call_id call, xqsip_rx_data *invite) = nullptr;
    void (*on_call_tsx_state)(xqsua_call_id call, xqsip_transaction *tsx, xqsip_event *event) = nullptr;
    void (*on_call_media_state)(xqsua_call_id call) = nullptr;
    /// May change the SDP, allocating from the pool. `remote` is null for an offer.
    void (*on_call_sdp_created)(xqsua_call_id call, xqmedia_sdp_session *sdp, xq_pool *pool,
                                const xqmedia_sdp_session *remote) = nullptr;
    /// May replace the port that joins the bridge.
    void (*on_stream_created)(xqsua_call_id call, xqmedia_stream *stream, unsigned index,
                              xqmedia_port **port) = nullptr;
    void (*on_stream_destroyed)(xqsua_call_id call, xqmedia_stream *stream, unsigned index) = nullptr;
    void (*on_dtmf_digit)(xqsua_call_id call, int digit) = nullptr;

    /// An incoming REFER; a code of 300 or more refuses it.
    void (*on_call_transfer_request)(xqsua_call_id call, xq_str target, int *code) = nullptr;
    void (*on_call_transfer_request2)(xqsua_call_id call, xq_str target, int *code,
                                      xqsua_call_setting *setting) = nullptr;
    /// The progress of a transfer that we asked for. Clearing `*go_on` ends the reports.
    void (*on_call_transfer_status)(xqsua_call_id call, int code, xq_str reason, bool final, bool *go_on) = nullptr;
    /// An INVITE wants to replace the call; a code of 300 or more refuses it.
    void (*on_call_replace_request)(xqsua_call_id call, xqsip_rx_data *invite, int *code, xq_str *reason) = nullptr;
    void (*on_call_replace_request2)(xqsua_call_id call, xqsip_rx_data *invite, int *code, xq_str *reason,
                                     xqsua_call_setting *setting) = nullptr;
    void (*on_call_replaced)(xqsua_call_id old_call, xqsua_call_id new_call) = nullptr;
    /// A new offer within a call; a code other than 200 refuses it.
    void (*on_call_rx_offer)(xqsua_call_id call, const xqmedia_sdp_session *offer, int *code,
                             xqsua_call_setting *setting) = nullptr;

    /// The library has sent a REGISTER; refreshes are not reported.
    void (*on_reg_started)(xqsua_acc_id account, bool renew) = nullptr;
    void (*on_reg_started2)(xqsua_acc_id account, const xqsua_reg_info &info) = nullptr;
    /// Every result of a registration, but for one that makes the library register another Contact.
    void (*on_reg_state)(xqsua_acc_id account) = nullptr;
    void (*on_reg_state2)(xqsua_acc_id account, const xqsua_reg_info &info) = nullptr;

    /// Someone asks for the account's presence. 200, the preset, accepts and notifies at once; another 2xx leaves the
    /// first NOTIFY to xqsua_pres_notify; 300 or more refuses. `buddy` is XQSUA_INVALID_ID for a stranger.
    void (*on_incoming_subscribe)(xqsua_acc_id account, xqsua_srv_pres *watcher, xqsua_buddy_id buddy, xq_str from,
                                  xqsip_rx_data *subscribe, int *code, xq_str *reason,
                                  xqsua_msg_data *msg_data) = nullptr;
    void (*on_srv_subscribe_state)(xqsua_acc_id account, xqsua_srv_pres *watcher, xq_str remote_uri,
                                   xqsip_evsub_state state, xqsip_event *event) = nullptr;
    void (*on_buddy_state)(xqsua_buddy_id buddy) = nullptr;
    /// Just before on_buddy_state.
    void (*on_buddy_evsub_state)(xqsua_buddy_id buddy, xqsip_evsub *subscription, xqsip_event *event) = nullptr;

    // In these six, `call` is XQSUA_INVALID_ID outside calls.
    void (*on_im_received)(xqsua_call_id call, xq_str from, xq_str to, xq_str contact, xq_str mime_type,
                           xq_str body) = nullptr;
    void (*on_im_received2)(xqsua_call_id call, xq_str from, xq_str to, xq_str contact, xq_str mime_type, xq_str body,
                            xqsip_rx_data *request, xqsua_acc_id account) = nullptr;
    /// The final result of a message that we sent.
    void (*on_im_status)(xqsua_call_id call, xq_str to, xq_str body, void *user_data, int code,
                         xq_str reason) = nullptr;
    /// `response` is null after a time-out or a transport failure.
    void (*on_im_status2)(xqsua_call_id call, xq_str to, xq_str body, void *user_data, int code, xq_str reason,
                          xqsip_tx_data *request, xqsip_rx_data *response, xqsua_acc_id account) = nullptr;
    void (*on_typing)(xqsua_call_id call, xq_str from, xq_str to, xq_str contact, bool is_typing) = nullptr;
    void (*on_typing2)(xqsua_call_id call, xq_str from, xq_str to, xq_str contact, bool is_typing,
                       xqsip_rx_data *request, xqsua_acc_id account) = nullptr;

    void (*on_nat_detect)(const xq_nat_detect_result &result) = nullptr;
    /// Decides on each target of a 3xx. Without it a redirected call ends.
    xqsip_redirect_op (*on_call_redirected)(xqsua_call_id call, const xqsip_uri *target,
                                            const xqsip_event *event) = nullptr;
    void (*on_mwi_state)(xqsua_acc_id account, xqsip_evsub *subscription) = nullptr;
    void (*on_mwi_info)(xqsua_acc_id account, const xqsua_mwi_info &info) = nullptr;
    xqsip_tp_state_callback on_transport_state = nullptr;

    void (*on_call_media_transport_state)(xqsua_call_id call, const xqsua_med_tp_state_info &info) = nullptr;
    void (*on_ice_transport_error)(int index, xq_ice_strans_op operation, xq_status status, void *parameter) = nullptr;
    /// Just before it happens. The result is ignored.
    xq_status (*on_snd_dev_operation)(xqsua_snd_dev_operation operation) = nullptr;
    /// Never called: audio streams raise no events.
    void (*on_call_media_event)(xqsua_call_id call, unsigned media_index, xqmedia_event *event) = nullptr;
    /// Returns the transport to use: that one, or the application's own around it. Null fails the call.
    xqmedia_transport *(*on_create_media_transport)(xqsua_call_id call, unsigned media_index,
                                                    xqmedia_transport *transport, unsigned flags) = nullptr;
    /// May choose another account for a request than the library did.
    void (*on_acc_find_for_incoming)(const xqsip_rx_data *request, xqsua_acc_id *account) = nullptr;
};
