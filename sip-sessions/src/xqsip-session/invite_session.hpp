// The INVITE session (RFC 3261 13 to 15): one call leg, as the usage "mod-invite" of a dialog.
//
//     caller:  NULL -> CALLING  -> EARLY -> CONNECTING -> CONFIRMED -> DISCONNECTED
//     callee:  NULL -> INCOMING -> EARLY -> CONNECTING -> CONFIRMED -> DISCONNECTED
//
// DISCONNECTED can follow any state, is final and is reported once. A caller starts over from NULL, unreported, when it
// sends its INVITE again after a challenge, a 422 or a redirection.
//
// The dialog's lock guards the session: every function takes it and every callback runs under it. Any function that
// sends may end the session before it returns. The session keeps its dialog in service until it is DISCONNECTED; its
// record, its pools and its negotiator stay readable as long as the dialog is held.
//
// The session also answers the challenges to requests that its owner sends through the dialog. It resends the same tx
// data in a new transaction, so what must survive that belongs in the tx data's `mod_data`.
#pragma once

#include <xq/sockaddr.hpp>
#include <xqmedia/sdp/negotiator.hpp>
#include <xqsip/dialog/dialog.hpp>

#include <optional>

struct xqsip_session_timer;

enum xqsip_inv_state {
    XQSIP_INV_STATE_NULL,
    /// The INVITE has been sent.
    XQSIP_INV_STATE_CALLING,
    /// The INVITE has been answered 100.
    XQSIP_INV_STATE_INCOMING,
    /// After a provisional response with a To tag.
    XQSIP_INV_STATE_EARLY,
    /// After the 2xx.
    XQSIP_INV_STATE_CONNECTING,
    /// After the ACK.
    XQSIP_INV_STATE_CONFIRMED,
    XQSIP_INV_STATE_DISCONNECTED,
};

/// Requiring an extension implies supporting it.
enum xqsip_inv_option : unsigned {
    XQSIP_INV_SUPPORT_100REL = 0x01,
    XQSIP_INV_SUPPORT_TIMER = 0x02,
    /// The peer allows UPDATE.
    XQSIP_INV_SUPPORT_UPDATE = 0x04,
    XQSIP_INV_SUPPORT_ICE = 0x08,
    XQSIP_INV_REQUIRE_ICE = 0x10,
    XQSIP_INV_REQUIRE_100REL = 0x20,
    XQSIP_INV_REQUIRE_TIMER = 0x40,
    /// Run the session timer even when the peer does not ask for it.
    XQSIP_INV_ALWAYS_USE_TIMER = 0x80,
};

/// What to do with one target of a redirection.
enum xqsip_redirect_op : unsigned {
    /// Go on to the next.
    XQSIP_REDIRECT_REJECT,
    XQSIP_REDIRECT_ACCEPT,
    /// Accept, and put the target into the To header too.
    XQSIP_REDIRECT_ACCEPT_REPLACE,
    /// xqsip_inv_process_redirect will tell.
    XQSIP_REDIRECT_PENDING,
    /// End the session.
    XQSIP_REDIRECT_STOP,
};

/// Its owner reads it, and writes only `mod_data` and `sdp_neg_flags`.
struct xqsip_inv_session {
    xq::object_name obj_name;
    xqsip_dialog *dlg = nullptr;
    /// The dialog's.
    xq_pool *pool = nullptr;
    /// Scratch memory for one offer/answer exchange, the owner's too. It is emptied when the exchange fails or is
    /// cancelled; after a success it becomes `pool_active`, and lasts until the next success.
    xq_pool *pool_prov = nullptr;
    xq_pool *pool_active = nullptr;

    xqsip_role role = XQSIP_ROLE_UAC;
    /// Of xqsip_inv_option.
    unsigned options = 0;
    xqsip_inv_state state = XQSIP_INV_STATE_NULL;
    /// Bit n is set once state n has been entered.
    unsigned states_seen = 0;
    /// Whether the callbacks are called.
    bool notify = true;

    /// The SIP code for why the session ends, or 0. It only grows.
    int cause = 0;
    xq_str cause_text;
    /// The owner has asked for a CANCEL or the session's end.
    bool cancelling = false;
    /// That CANCEL waits for a provisional response.
    bool pending_cancel = false;
    bool bye_sent = false;
    /// The owner has put off its decision on a redirection target.
    bool pending_redirect = false;

    /// Null until the first offer.
    xqmedia_sdp_neg *neg = nullptr;
    /// Of xqmedia_sdp_neg_option, for every modified offer.
    unsigned sdp_neg_flags = 0;
    /// Where the peer's description in force came from, if signalling tells: see xqsip_inv_get_peer_carrier.
    std::optional<xq_sockaddr> peer_carrier;
    /// Where the description that the negotiator took last came from; it comes into force with that description.
    std::optional<xq_sockaddr> pending_carrier;
    /// For on_media_update: the offer that gave early media has now been answered by someone else.
    bool following_fork = false;
    bool in_media_update = false;

    /// Of the INVITE or re-INVITE in progress, whichever side sent it; else null.
    xqsip_transaction *invite_tsx = nullptr;

    // Each holds a reference unless it is null.
    /// The caller's first INVITE.
    xqsip_tx_data *invite_req = nullptr;
    /// The latest response to the incoming INVITE, of which the next is made.
    xqsip_tx_data *last_answer = nullptr;
    xqsip_tx_data *last_ack = nullptr;
    /// A callee's BYE that waits for the ACK.
    xqsip_tx_data *pending_bye = nullptr;

    std::int64_t last_ack_cseq = -1;
    /// May be null.
    xqsip_session_timer *timer = nullptr;
    xqsip_mod_data mod_data{};
};

/// A callback may call any function of the session. An event is valid during the call.
struct xqsip_inv_callback {
    /// Required. The event is a TSX_STATE one, the RX_MSG or TX_MSG of an ACK, or an empty USER one.
    void (*on_state_changed)(xqsip_inv_session *inv, xqsip_event *event) = nullptr;
    /// Required, though no session is ever made behind the owner's back.
    void (*on_new_session)(xqsip_inv_session *inv, xqsip_event *event) = nullptr;
    /// For every transaction of the dialog, after the session has dealt with the change; for a received CANCEL, before.
    void (*on_tsx_state_changed)(xqsip_inv_session *inv, xqsip_transaction *tsx, xqsip_event *event) = nullptr;
    /// For every offer but that of the first INVITE. Returning without xqsip_inv_set_sdp_answer refuses it.
    void (*on_rx_offer)(xqsip_inv_session *inv, const xqmedia_sdp_session *offer) = nullptr;
    /// XQ_SUCCESS means that the owner answers the re-INVITE itself. The offer may be null.
    xq_status (*on_rx_reinvite)(xqsip_inv_session *inv, const xqmedia_sdp_session *offer,
                                xqsip_rx_data *rdata) = nullptr;
    /// For a re-INVITE without an offer. Leaving `*offer` null offers the active description again.
    void (*on_create_offer)(xqsip_inv_session *inv, xqmedia_sdp_session **offer) = nullptr;
    /// A negotiation has ended. After a failure the call goes on as it was, unless the owner ends it.
    void (*on_media_update)(xqsip_inv_session *inv, xq_status status) = nullptr;
    /// When set, the owner makes the ACK for each 2xx in the dialog, and gives it to xqsip_inv_send_msg.
    void (*on_send_ack)(xqsip_inv_session *inv, xqsip_rx_data *response) = nullptr;
    /// Without it, a 3xx ends the session.
    xqsip_redirect_op (*on_redirected)(xqsip_inv_session *inv, const xqsip_uri *target,
                                       const xqsip_event *event) = nullptr;
};

/// Registers "mod-invite" with the one set of callbacks of the process; XQ_EINVALIDOP the second time.
[[nodiscard]] xq_status xqsip_inv_usage_init(xqsip_endpoint *endpoint, const xqsip_inv_callback &callbacks);

/// Without an offer, the INVITE asks the callee for one. The offer is copied.
[[nodiscard]] xq_status xqsip_inv_create_uac(xqsip_dialog *dlg, const xqmedia_sdp_session *offer, unsigned options,
                                             xqsip_inv_session **out);

/// For the INVITE that the dialog was made of, which xqsip_inv_initial_answer answers next. `local` may be null; it is
/// the answer to the INVITE's offer, or else an offer. Malformed SDP gives its status, and no session.
[[nodiscard]] xq_status xqsip_inv_create_uas(xqsip_dialog *dlg, xqsip_rx_data *invite, const xqmedia_sdp_session *local,
                                             unsigned options, xqsip_inv_session **out);

/// Null when the dialog, which the caller holds, never had one.
xqsip_inv_session *xqsip_dlg_get_inv_session(const xqsip_dialog *dlg);

const char *xqsip_inv_state_name(xqsip_inv_state state);

/// Ends the session and its INVITE transaction without telling the peer; xqsip_inv_end_session is the polite way.
xq_status xqsip_inv_terminate(xqsip_inv_session *inv, int code, bool notify);

/// Takes a caller's session back to NULL, ready for another INVITE. XQSIP_ESESSIONTERMINATED once it is DISCONNECTED.
xq_status xqsip_inv_uac_restart(xqsip_inv_session *inv, bool cancel_offer);
