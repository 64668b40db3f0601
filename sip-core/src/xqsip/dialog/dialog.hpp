// Dialogs (RFC 3261 12), on which INVITE sessions, subscriptions and transfers run as usages.
//
// Locks. One recursive group lock guards a dialog, the dialogs forked from it, their transactions and their usages.
// Every function here takes it, every callback runs under it, and members are touched only under it. It comes first in
// the order of locks: whoever holds a lock that callbacks take may only try-lock a dialog.
//
// Lifetime. A dialog is in service while it has a session or a transaction, and each xqsip::locked_dialog counts as a
// session. The unlock that leaves it with neither destroys it: no message finds it any more. So a dialog is created and
// found locked, and its creator adds a session before letting go. Its pool, with all that usages keep there, lasts as
// long as the group lock has references. A usage's timer is therefore scheduled with `grp_lock` and begins with
//
//     xqsip::locked_dialog guard{usage->dlg};
//     if (!xq_timer_entry_claim(entry))
//         return;
#pragma once

#include <xq/lock_guard.hpp>
#include <xqsip/auth/client_session.hpp>
#include <xqsip/endpoint/target_set.hpp>
#include <xqsip/transaction/transaction.hpp>

struct xqsip_dlg_set;

enum xqsip_dialog_state { XQSIP_DIALOG_STATE_NULL, XQSIP_DIALOG_STATE_ESTABLISHED };

enum xqsip_dialog_cap_status {
    XQSIP_DIALOG_CAP_UNSUPPORTED,
    XQSIP_DIALOG_CAP_SUPPORTED,
    /// The peer never sent that header.
    XQSIP_DIALOG_CAP_UNKNOWN,
};

struct xqsip_dlg_party {
    /// With the party's tag; a From header for us and a To header for the peer, whoever began the dialog.
    xqsip_fromto_hdr *info = nullptr;
    /// Its URI as text.
    xq_str info_str;
    /// The peer's is null until it has sent one.
    xqsip_contact_hdr *contact = nullptr;
    /// The peer's are -1 until it has sent a request.
    std::int32_t first_cseq = -1;
    /// The number of our next request, and of the peer's last.
    std::int32_t cseq = -1;
};

/// The links are its dialog set's.
struct xqsip_dialog : xq_list_node {
    xq::object_name obj_name;
    xq_pool *pool = nullptr;
    xq_group_lock *grp_lock = nullptr;
    xqsip_module *ua = nullptr;
    xqsip_endpoint *endpt = nullptr;
    /// Null once it is destroyed.
    xqsip_dlg_set *dlg_set = nullptr;
    /// The user-agent layer's reference while the dialog is in `dlg_set`, dropped by xqsip_ua_unregister_dlg(). Pools
    /// run no destructors.
    xq::group_ref_slot listing;

    xqsip_dialog_state state = XQSIP_DIALOG_STATE_NULL;
    xqsip_role role = XQSIP_ROLE_UAC;
    bool uac_has_2xx = false;
    bool secure = false;
    /// Whether messages announce our methods; not in compact form.
    bool add_allow = true;

    xqsip_cid_hdr *call_id = nullptr;
    xqsip_dlg_party local;
    xqsip_dlg_party remote;
    /// The Request-URI of our requests, without header parameters.
    xqsip_uri *target = nullptr;
    xqsip_target_set target_set;
    /// What the first target's header parameters asked to be put into the first request.
    xqsip_hdr_list inv_hdr;
    /// Route headers.
    xqsip_hdr_list route_set;
    bool route_set_frozen = false;
    /// The peer's last Accept, Allow and Supported.
    xqsip_hdr_list rem_cap_hdr;

    xqsip_auth_session auth_sess;
    xqsip_tpselector tp_sel;
    /// The connection over which the peer created the dialog, held while the dialog lasts, so that it is not closed
    /// for want of a user while the peer may still send through it. Null for a datagram transport.
    xqsip_transport *peer_connection = nullptr;
    xqsip_host_port via_addr;
    const xqsip_transport *via_tp = nullptr;

    int sess_count = 0;
    /// Its transactions that are not yet Terminated.
    int tsx_count = 0;
    xqsip::module_list usages;
    xqsip_mod_data mod_data{};
};

// What xqsip::locked_dialog does. A failed try gives the lock's status and counts nothing.
void xqsip_dlg_inc_lock(xqsip_dialog *dlg);
[[nodiscard]] xq_status xqsip_dlg_try_inc_lock(xqsip_dialog *dlg);
void xqsip_dlg_dec_lock(xqsip_dialog *dlg);

namespace xqsip {

/// Holds a dialog, which may be null, locked and in service while it lives.
class [[nodiscard]] locked_dialog : public xq::owned<xqsip_dialog, xqsip_dlg_dec_lock> {
public:
    locked_dialog() = default;

    explicit locked_dialog(xqsip_dialog *dlg) : owned{dlg}
    {
        if (dlg)
            xqsip_dlg_inc_lock(dlg);
    }

    /// Empty while another thread holds the dialog.
    locked_dialog(xqsip_dialog *dlg, xq::try_lock_tag)
        : owned{dlg && xqsip_dlg_try_inc_lock(dlg) == XQ_SUCCESS ? dlg : nullptr}
    {}
};

/// A party's `info_str`: the URI printed into the pool, or a note that it is longer than 128 characters.
xq_str print_party_uri(xq_pool *pool, const xqsip_uri *uri);

} // namespace xqsip

// A new dialog is locked without waiting, so creating one is safe under any lock. `ua` is xqsip_ua_instance().
// XQSIP_EINVALIDURI for a text that does not parse.

/// An empty contact means the local URI, an empty target the remote URI.
[[nodiscard]] xq_status xqsip_dlg_create_uac(xqsip_module *ua, xq_str local_uri, xq_str local_contact,
                                             xq_str remote_uri, xq_str target, xqsip::locked_dialog *out);

/// Also makes the request's transaction, in state Trying, which must be answered or terminated. An empty contact means
/// the To URI. XQ_EINVALIDOP for a request with a To tag or of a method that makes no dialog; the status of a 400 for
/// one without a sip or sips Contact.
[[nodiscard]] xq_status xqsip_dlg_create_uas(xqsip_module *ua, xqsip_rx_data *request, xq_str local_contact,
                                             xqsip::locked_dialog *out);

/// The dialog of a 101 to 299 response with another To tag than the parent's, which the caller holds. It has the
/// parent's credentials and none of its usages.
[[nodiscard]] xq_status xqsip_dlg_fork(xqsip_dialog *parent, const xqsip_rx_data *response, xqsip::locked_dialog *out);

/// Keeps the dialog in service on behalf of a module, which is only named in the log.
void xqsip_dlg_inc_session(xqsip_dialog *dlg, const xqsip_module *module);
void xqsip_dlg_dec_session(xqsip_dialog *dlg, const xqsip_module *module);

/// From now on the module is offered the dialog's messages and told of its transactions; that does not count as a
/// session. For a module that is a usage already, only its data is replaced.
[[nodiscard]] xq_status xqsip_dlg_add_usage(xqsip_dialog *dlg, xqsip_module *module, void *data);
bool xqsip_dlg_has_usage(xqsip_dialog *dlg, const xqsip_module *module);

/// Copies the Route headers.
void xqsip_dlg_set_route_set(xqsip_dialog *dlg, const xqsip_hdr_list &routes);
void xqsip_dlg_set_transport(xqsip_dialog *dlg, const xqsip_tpselector &selector);
/// As xqsip_tx_data_set_via_sent_by for each request; an empty host clears it.
void xqsip_dlg_set_via_sent_by(xqsip_dialog *dlg, const xqsip_host_port &address, const xqsip_transport *transport);

/// The CSeq number matters for an ACK or a CANCEL only: any other request is numbered when it is sent.
[[nodiscard]] xq_status xqsip_dlg_create_request(xqsip_dialog *dlg, const xqsip_method &method, std::int32_t cseq,
                                                 xqsip_tx_data **out);

/// Sends an ACK statelessly, and any other request through a new transaction that has `mod_data` in the slot
/// `mod_data_id`. The caller's reference is consumed whatever the outcome. When a transaction could be made, a failure
/// has also been told to the usages, as Terminated, by the time that it is returned.
[[nodiscard]] xq_status xqsip_dlg_send_request(xqsip_dialog *dlg, xqsip_tx_data *request, int mod_data_id = -1,
                                               void *mod_data = nullptr);

/// Any code but 100 gets our tag and establishes the dialog. An empty reason means the code's own.
[[nodiscard]] xq_status xqsip_dlg_create_response(xqsip_dialog *dlg, const xqsip_rx_data *request, int code,
                                                  xq_str reason, xqsip_tx_data **out);
/// Turns a response that was sent into the next one, and adds a reference for sending that.
[[nodiscard]] xq_status xqsip_dlg_modify_response(xqsip_dialog *dlg, xqsip_tx_data *response, int code, xq_str reason);

/// Adds Contact, Allow and Supported where they belong, and sends. The caller's reference is consumed whatever the
/// outcome. XQ_EINVALIDOP for a transaction that is not, or no longer, the dialog's.
[[nodiscard]] xq_status xqsip_dlg_send_response(xqsip_dialog *dlg, xqsip_transaction *tsx, xqsip_tx_data *response);

/// Creates and sends in one. Headers and body, either of which may be null, are copied.
xq_status xqsip_dlg_respond(xqsip_dialog *dlg, xqsip_rx_data *request, int code, xq_str reason = {},
                            const xqsip_hdr_list *headers = nullptr, const xqsip_msg_body *body = nullptr);

// What the peer says it supports. `name` counts only for a header type without a record of its own.
xqsip_dialog_cap_status xqsip_dlg_remote_has_cap(xqsip_dialog *dlg, xqsip_hdr_type type, xq_str name, xq_str token);
const xqsip_generic_array_hdr *xqsip_dlg_get_remote_cap_hdr(xqsip_dialog *dlg, xqsip_hdr_type type, xq_str name = {});
void xqsip_dlg_set_remote_cap_hdr(xqsip_dialog *dlg, const xqsip_generic_array_hdr &header);
/// Takes over the message's Accept, Allow and Supported; with `strict`, one that it lacks is forgotten.
void xqsip_dlg_update_remote_cap(xqsip_dialog *dlg, const xqsip_msg *msg, bool strict);

/// INVITE, SUBSCRIBE, REFER, NOTIFY and UPDATE, which also refresh the target.
bool xqsip_method_creates_dlg(const xqsip_method &method);
