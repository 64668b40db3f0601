/*
 * Sends texts and typing indications as MESSAGE requests and hands received ones to the
 * application. A request is built from the account under the library's lock, given its content,
 * and sent with a record in its own pool as the transaction's token. The result comes to
 * on_result, which holds it while the first send is under way, answers a challenge by sending with
 * the same record, or reports it. Received requests outside dialogs are answered first and then go
 * through deliver_message.
 */
#include <xqsua/presence/instant_message.hpp>

#include <xq/log.hpp>
#include <xqsip-simple/is_composing.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/uri.hpp>

#include <string>

namespace xqsua {
namespace {

constexpr const char *sender = "xqsua_im";

constexpr xq_str plain_text_type = "text/plain";
constexpr xq_str typing_type = "application/im-iscomposing+xml";

// Sending

/// Lies in the request's pool, and the request itself is what answers a challenge.
struct pending_message : sent_message {
    /// False for a typing indication, and once the result has been reported.
    bool wants_report = false;
};

void add_accept_header(xqsip_tx_data *request)
{
    xqsip_generic_array_hdr *accept = xqsip_accept_hdr_create(request->pool);
    accept->values = {plain_text_type, typing_type};
    request->msg->headers.push_back(accept);
}

xq_status create_message(xqsua_acc_id id, xq_str to, xq_str target, xqsip::tdata_ref &request)
{
    const library_guard guard;
    const xqsua_acc *account = find_account(id);
    if (!account || to.empty())
        return XQ_EINVAL;

    const xqsip_request_text parts{.target = target.empty() ? to : target, .from = account->cfg().id, .to = to};
    XQ_TRY(logged(sender, "Unable to create request",
                  xqsip_endpt_create_request(xqsua_get_endpt(), message_method, parts, request.out())));
    route_request(*account, request.get());
    return XQ_SUCCESS;
}

void on_result(void *token, xqsip_event *event);

xq_status send_message(xqsip::tdata_ref request, pending_message *message)
{
    return xqsip_endpt_send_request_stateful(xqsua_get_endpt(), request.release(), -1, message, on_result);
}

xq_status load_credentials(xqsua_acc_id id, xqsip_auth_session &session)
{
    // The account may have gone since the message was sent, so it is checked afresh. If that
    // fails, on_result reports the challenge itself as the result.
    const library_guard guard;
    XQ_TRY(check_account(id));
    XQ_TRY(xqsip_auth_clt_set_credentials(&session, account_slot(id).profile->credentials));
    return xqsip_auth_clt_set_prefs(&session, account_slot(id).cfg().auth_pref);
}

/// The request counts its own stale challenges, so a session that lasts for one of them cannot go on for ever.
xq_status answer_challenge(pending_message *message, const xqsip_event &event)
{
    XQ_LOG(4, sender, "Resending IM with authentication");
    xqsip_tx_data *challenged = event.tsx->last_tx;

    xqsip_auth_session session;
    xqsip::tdata_ref request;
    XQ_TRY(xqsip_auth_clt_init(&session, event.rdata->tp_info.pool));
    XQ_TRY(load_credentials(message->account, session));
    XQ_TRY(xqsip_auth_clt_reinit_req(&session, event.rdata, challenged, request.out()));

    // A request with credentials starts a new transaction and needs the next number: one
    // challenged with CSeq 7 goes out again with 8.
    ++xqsip_msg_find_hdr<xqsip_cseq_hdr>(request->msg, XQSIP_H_CSEQ)->number;
    return send_message(std::move(request), message);
}

void report(const sent_message &message, int code, xq_str reason, xqsip_tx_data *request, xqsip_rx_data *response)
{
    if (xqsip_code_is_success(code))
        XQ_LOG(4, sender, "Message '%s' delivered successfully", message.body.data());
    else
        XQ_LOG(3, sender, "Failed to deliver message '%s': %d/%.*s", message.body.data(), code, XQ_STR_ARG(reason));

    notify(callbacks().on_im_status, message.call, message.to, message.body, message.user_data, code, reason);
    notify(callbacks().on_im_status2, message.call, message.to, message.body, message.user_data, code, reason, request,
           response, message.account);
}

void on_result(void *token, xqsip_event *event)
{
    auto *message = static_cast<pending_message *>(token);
    const xqsip_transaction &tsx = *event->tsx;
    // Comes first: while the first send has not returned, its status may still turn out a failure,
    // and then nothing may be reported from here.
    if (first_sending::holds(*message, tsx))
        return;
    // Without a received response, as after a timeout, there is no challenge to answer. Once the
    // new request is sent, its own transaction brings the result. Say a 401 comes, and the send of
    // the answer fails after its transaction has ended with 503: the inner call reports 503 and
    // clears wants_report, so the outer one reports nothing more.
    if (event->rdata && xqsip_code_is_challenge(tsx.status_code) && answer_challenge(message, *event) == XQ_SUCCESS)
        return;

    // An answer to a challenge that could not be sent has had its own result.
    if (std::exchange(message->wants_report, false))
        report(*message, tsx.status_code, tsx.status_text, tsx.last_tx, event->rdata);
}

xq_status finish_and_send(xqsip::tdata_ref request, const xqsua_msg_data *msg_data, const pending_message &message)
{
    apply_msg_data(request.get(), msg_data);
    // The transaction needs a record that outlives this call.
    auto *kept = xq::pool_new<pending_message>(request->pool, message);

    // Keeps the request's pool, where the message lies, until the send has been dealt with.
    const xqsip::tdata_ref sent = xqsip::share(request.get());
    // Must exist before the send, since on_result may run inside it. Being declared after `sent`,
    // it is destroyed earlier, while the record it refers to still exists.
    first_sending sending{*kept};
    const xq_status status = send_message(std::move(request), kept);
    // On failure the status is the whole answer and a held result is dropped. A typing indication
    // has wants_report false, so its held result goes no further either.
    if (status == XQ_SUCCESS && sending.has_ended() && kept->wants_report)
        report(*kept, sending.code(), sending.reason(), sent.get(), nullptr);
    return logged(sender, "Unable to send request", status);
}

// Receiving

bool on_rx_request(xqsip_rx_data *request)
{
    const xqsip_parsed_msg &parsed = request->msg_info;
    if (parsed.msg->request.method != message_method || xqsip_rdata_get_tsx(request) || xqsip_rdata_get_dlg(request))
        return false;

    // The transaction absorbs repeats, so that a message is shown once.
    if (xqsip_endpt_respond_stateful(xqsua_get_endpt(), nullptr, request, XQSIP_SC_OK) == XQ_EEXISTS)
        return true;

    const auto print = [&](const xqsip_fromto_hdr *party) {
        return print_uri(request->tp_info.pool, XQSIP_URI_IN_FROMTO_HDR, party->uri, "<--URI is too long-->");
    };
    // Only a repeat stops above; if the answer failed in another way, the message is still handed
    // on. The invalid ids make deliver_message look the account up.
    deliver_message(XQSUA_INVALID_ID, XQSUA_INVALID_ID, print(parsed.from), print(parsed.to), request);
    return true;
}

xqsip_module message_module{.name = "mod-xqsua-im", .on_rx_request = on_rx_request};

} // namespace

namespace {

// The innermost first sending on this thread. Being per thread, it needs no lock, and a result
// that arrives on another thread is not held.
thread_local first_sending *under_way = nullptr;

} // namespace

// Sendings form a stack linked by outer_, so one may be started within another. They must be
// destroyed on the same thread in reverse order, as local variables are.
first_sending::first_sending(const sent_message &message) : message_{message}, outer_{std::exchange(under_way, this)} {}

first_sending::~first_sending()
{
    under_way = outer_;
}

bool first_sending::holds(const sent_message &message, const xqsip_transaction &tsx)
{
    // Only the innermost sending is compared, and by address: the handler must be given the very
    // object that the sending was made with, as `kept` is in finish_and_send.
    first_sending *sending = under_way;
    if (!sending || &sending->message_ != &message)
        return false;
    sending->has_ended_ = true;
    sending->code_ = tsx.status_code;
    sending->reason_ = std::string{tsx.status_text.view()};
    return true;
}

void set_message_content(xqsip_tx_data *request, xq_str mime_type, xq_str content)
{
    add_accept_header(request);
    request->msg->body = create_text_body(request->pool, mime_type.empty() ? plain_text_type : mime_type, content);
}

void deliver_message(xqsua_call_id call, xqsua_acc_id account, xq_str from, xq_str to, xqsip_rx_data *request)
{
    xq_pool *pool = request->tp_info.pool;
    const xqsip_msg *msg = request->msg_info.msg;
    const xq_str contact = print_uri(pool, XQSIP_URI_IN_CONTACT_HDR, first_contact_uri(msg->headers));
    const xq_str text = xqsip_msg_body_get_text(msg->body);
    // Run only where a callback that takes the account is set, so the look-up is spared otherwise.
    const auto receiver = [&] { return account == XQSUA_INVALID_ID ? xqsua_acc_find_for_incoming(request) : account; };
    const xqsua_callback &application = callbacks();

    // A typing indication is told apart by its content type alone. If it cannot be parsed it is
    // logged and dropped, and does not fall through to be shown as a text.
    if (msg->body && xqsip_media_type_is(msg->body->content_type, XQSIP_ISCOMPOSING_TYPE, XQSIP_ISCOMPOSING_SUBTYPE)) {
        bool is_typing = false;
        if (logged(sender, "Invalid MESSAGE body", xqsip_iscomposing_parse(pool, text, &is_typing)) != XQ_SUCCESS)
            return;
        notify(application.on_typing, call, from, to, contact, is_typing);
        if (application.on_typing2)
            application.on_typing2(call, from, to, contact, is_typing, request, receiver());
        return;
    }

    xq::text_buffer<256> mime_type;
    if (msg->body)
        mime_type << msg->body->content_type.type << '/' << msg->body->content_type.subtype;
    notify(application.on_im_received, call, from, to, contact, mime_type.str(), text);
    if (application.on_im_received2)
        application.on_im_received2(call, from, to, contact, mime_type.str(), text, request, receiver());
}

xq_status init_instant_messages()
{
    constexpr xq_str allowed[] = {message_method.name};
    constexpr xq_str accepted[] = {typing_type, plain_text_type};
    XQ_TRY(xqsip_endpt_register_module(xqsua_get_endpt(), &message_module));
    XQ_TRY(xqsip_endpt_add_capability(xqsua_get_endpt(), XQSIP_H_ALLOW, allowed));
    return xqsip_endpt_add_capability(xqsua_get_endpt(), XQSIP_H_ACCEPT, accepted);
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_im_send(xqsua_acc_id account, xq_str to, xq_str mime_type, xq_str content,
                        const xqsua_msg_data *msg_data, void *user_data)
{
    if (!content.ptr)
        return XQ_EINVAL;

    xqsip::tdata_ref request;
    XQ_TRY(create_message(account, to, msg_data ? msg_data->target_uri : xq_str{}, request));
    set_message_content(request.get(), mime_type, content);

    // The result may come long after the caller's strings are gone, so both texts are copied into
    // the request's pool. The user data is passed back as given.
    const sent_message message{
        .account = account,
        .to = xq_str_dup(request->pool, to),
        .body = xq_str_dup_nul(request->pool, content),
        .user_data = user_data,
    };
    return finish_and_send(std::move(request), msg_data, {message, true});
}

xq_status xqsua_im_typing(xqsua_acc_id account, xq_str to, bool is_typing, const xqsua_msg_data *msg_data)
{
    xqsip::tdata_ref request;
    XQ_TRY(create_message(account, to, {}, request));
    add_accept_header(request.get());
    request->msg->body = xqsip_iscomposing_create_body(request->pool, is_typing);
    // Only the account is kept, for answering a challenge; the false keeps the result from being
    // reported.
    return finish_and_send(std::move(request), msg_data, {{.account = account}, false});
}
