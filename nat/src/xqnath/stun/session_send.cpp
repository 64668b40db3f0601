// The STUN session's sending half: making messages, signing and sending them, and seeing requests through.
#include <xqnath/stun/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/common/packet_sender.hpp>
#include <xqnath/stun/transaction.hpp>

#include <optional>

using namespace std::chrono_literals;
using xqnath::find_attr;
using xqnath::unsent_tx_data;

namespace {

// Each record gets its own pool for its message, packet and transaction, so releasing that pool
// frees them together.
constexpr xqnath::pool_sizes record_pool{1000, 1000};
// How long a completed or cancelled request is kept before its transaction and record are freed.
constexpr auto transaction_linger = 300ms;
// The owner's request has count 0 and its repetitions 1, 2 and 3. A challenge to the one with
// count 3 is reported, so at most four requests go out for one of the owner's.
constexpr unsigned max_challenges = 3;

// The id tells whether a cache timer is scheduled: add_to_cache sets `cached`, and a cancellation
// puts `not_cached` back.
enum cache_timer_id { not_cached, cached };

xq_status create_record(xq_stun_session *session, unsent_tx_data *out)
{
    xq_pool *pool = xq_pool_create(session->cfg.pool_factory, "tdata%p", record_pool.initial, record_pool.increment);
    if (!pool)
        return XQ_ENOMEM;
    out->reset(xq::pool_new<xq_stun_tx_data>(pool));
    (*out)->pool = pool;
    (*out)->session = session;
    return XQ_SUCCESS;
}

/// Makes a record and has `fill` put the message into it.
template <class Fill>
xq_status create_message(xq_stun_session *session, xq_stun_tx_data **out, Fill &&fill)
{
    if (!session || !out)
        return XQ_EINVAL;
    return xqnath::run_locked(session, [&] {
        // The record is owned here until `fill` succeeds. On failure it is freed on return and
        // `*out` is left untouched.
        unsent_tx_data tdata;
        XQ_TRY(create_record(session, &tdata));
        XQ_TRY(fill(tdata.get()));
        *out = tdata.release();
        return XQ_SUCCESS;
    });
}

void free_record(xq_stun_tx_data *tdata)
{
    // The list node lies in the record's own pool, so it must leave its list before the pool goes.
    // Records that were never linked come here too, through xq_stun_tx_data_discard.
    xq_list_erase(tdata);
    xq_pool_release(tdata->pool);
}

void log_destroy_request(const xq_stun_tx_data *tdata, bool forced)
{
    XQ_LOG(5, tdata->session->name(), "tdata %p destroy request, force=%d, tsx=%p", static_cast<const void *>(tdata),
           forced, static_cast<void *>(tdata->client_tsx));
}

/// A request's transaction lives in the record's pool, and may be what is calling, so that one is freed by its timer.
void destroy_record(xq_stun_tx_data *tdata)
{
    xq_stun_session *session = tdata->session;
    // Once the session is being destroyed, its linked records belong to free_records, and freeing
    // one here would free it twice. An unlinked record is in neither list, so it still has to be
    // freed here.
    if (session->destroying && tdata->linked())
        return;

    log_destroy_request(tdata, false);
    if (tdata->client_tsx) {
        // The record stays linked until on_tsx_destroy frees it, so callers further up the stack
        // may still touch it.
        xq_stun_client_tsx_schedule_destroy(tdata->client_tsx, transaction_linger);
        return;
    }
    // A cached response can get here with its timer still running, when sending it failed. The
    // timer entry is part of the record and must be cancelled before that is freed.
    if (tdata->cache_timer.id == cached)
        xq_timer_heap_cancel_if_active(session->cfg.timer_heap, &tdata->cache_timer, not_cached);
    free_record(tdata);
}

xq_status choose_credential(xq_stun_tx_data *request)
{
    const xq_stun_session *session = request->session;
    const bool long_term = session->auth_type == XQ_STUN_AUTH_LONG_TERM;
    // The first long-term request goes unsigned: it is the server's challenge that tells realm and nonce.
    if (session->auth_type == XQ_STUN_AUTH_NONE || (long_term && session->next_nonce.empty()))
        return XQ_SUCCESS;

    // The static credential is the starting point, and a dynamic one overwrites it through the
    // owner's get_cred. That callback sees the message, which must therefore exist already, and
    // gets the request's pool, whose contents last as long as the request.
    xq_stun_static_cred cred = session->cred.static_cred;
    if (session->cred.type == XQ_STUN_AUTH_CRED_DYNAMIC) {
        const xq_stun_dynamic_cred &source = session->cred.dynamic_cred;
        XQ_TRY(source.get_cred(*request->msg, source.user_data, request->pool, &cred));
    }
    // The server's nonce and realm replace those of the credential. This has to come before the
    // key is made, because the realm goes into it.
    if (long_term) {
        cred.nonce = session->next_nonce;
        cred.realm = session->server_realm;
    }

    const xq_str key = xq_stun_create_key(request->pool, cred.realm, cred.username, cred.data_type, cred.data);
    request->auth_info = {.realm = cred.realm, .username = cred.username, .nonce = cred.nonce, .key = key};
    return XQ_SUCCESS;
}

xq_status add_text_unless_empty(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, xq_str text)
{
    return text.empty() ? XQ_SUCCESS : xq_stun_msg_add_string_attr(pool, msg, type, text);
}

xq_status add_credential(xq_pool *pool, xq_stun_msg *msg, const xq_stun_req_cred_info &info)
{
    // A response to an authenticated request carries the same info as that request, but USERNAME
    // and REALM are written into requests only. The response still gets MESSAGE-INTEGRITY at the
    // end, since username and key are both present.
    if (msg->is_request()) {
        XQ_TRY(add_text_unless_empty(pool, msg, XQ_STUN_ATTR_USERNAME, info.username));
        XQ_TRY(add_text_unless_empty(pool, msg, XQ_STUN_ATTR_REALM, info.realm));
    }
    // Apart from requests, only an error response carries the nonce.
    if (msg->is_request() || msg->is_error_response())
        XQ_TRY(add_text_unless_empty(pool, msg, XQ_STUN_ATTR_NONCE, info.nonce));
    // Without both a username and a key the message goes unsigned, which is not an error.
    return info.username.empty() || info.key.empty() ? XQ_SUCCESS : xq_stun_msg_add_msgint_attr(pool, msg);
}

xq_status add_standard_attrs(const xq_stun_session *session, xq_pool *pool, xq_stun_msg *msg,
                             const xq_stun_req_cred_info &info)
{
    // A response may name the software whatever its magic, a request only with the standard magic,
    // and an indication never does. A SOFTWARE attribute that the owner added is kept as it is.
    const bool names_software = msg->is_response() || (msg->is_request() && msg->magic == XQ_STUN_MAGIC);
    if (names_software && !xq_stun_msg_find_attr(*msg, XQ_STUN_ATTR_SOFTWARE))
        XQ_TRY(add_text_unless_empty(pool, msg, XQ_STUN_ATTR_SOFTWARE, session->cfg.software_name));
    // The order matters: MESSAGE-INTEGRITY covers only what precedes it, so it follows all
    // ordinary attributes, and FINGERPRINT must be the last attribute of all.
    if (xq_stun_auth_valid_for_msg(*msg))
        XQ_TRY(add_credential(pool, msg, info));
    // The fingerprint is a checksum of encoded bytes that do not exist yet, so it goes in as 0
    // here.
    return session->use_fingerprint ? xq_stun_msg_add_uint_attr(pool, msg, XQ_STUN_ATTR_FINGERPRINT, 0) : XQ_SUCCESS;
}

xq_status log_failure(const xq_stun_session *session, const char *title, xq_status status)
{
    // XQ_EPENDING counts as sent and is not logged. The status is returned unchanged, which lets
    // callers wrap a call in this inside XQ_TRY.
    if (!xqnath::is_sent(status))
        XQ_PERROR(3, session->name(), status, "%s", title);
    return status;
}

/// Completes a message and encodes it into the pool.
xq_status make_packet(const xq_stun_session *session, xq_pool *pool, xq_stun_msg *msg,
                      const xq_stun_req_cred_info &info, const xq_sockaddr &destination, xq::bytes *packet)
{
    XQ_TRY(log_failure(session, "Error applying options", add_standard_attrs(session, pool, msg, info)));
    // The packet lies in the given pool and lasts as long as that: with a record until it is
    // freed, so it can be sent again, and with a refusal until the next packet resets `rx_pool`.
    const auto buffer = xq::pool_buffer<std::uint8_t>(pool, XQ_STUN_MAX_PKT_LEN);
    XQ_TRY(log_failure(session, "STUN encode() error", xq_stun_msg_encode(msg, buffer, info.key, packet)));
    xqnath::log_message(session, xqnath::direction::sent, *msg, *packet, destination);
    return XQ_SUCCESS;
}

xq_str without_trailing_nuls(xq_str text)
{
    // For "abc" followed by two NULs the last other character is at 2, so 3 characters are kept.
    // When there is none, the search gives npos, and adding 1 wraps to 0, which gives an empty
    // text.
    return text.substr(0, text.view().find_last_not_of('\0') + 1);
}

void learn_challenge(xq_stun_session *session, const xq_stun_msg &challenge, xq_str nonce)
{
    // The nonce is copied because the challenge does not outlive the handling of its packet.
    // Comparing first avoids another copy in the session's pool for each repeated value.
    if (nonce != session->next_nonce)
        session->next_nonce = xq_str_dup(session->pool, nonce);
    // A challenge without a REALM leaves the earlier realm in force. Trailing NULs are cut before
    // the comparison, so a padded realm equals the plain one and the key is made from the plain
    // form.
    if (const auto *realm = find_attr<xq_stun_string_attr>(challenge, XQ_STUN_ATTR_REALM))
        if (const xq_str name = without_trailing_nuls(realm->value); name != session->server_realm)
            session->server_realm = xq_str_dup(session->pool, name);
}

bool is_added_when_signing(xq_stun_attr_type type)
{
    // These are left out of a repetition because sending adds them afresh, and old copies would
    // stand beside the new ones. SOFTWARE is not among them: it is copied, and add_standard_attrs
    // then finds it and adds no second one.
    return type == XQ_STUN_ATTR_USERNAME || type == XQ_STUN_ATTR_REALM || type == XQ_STUN_ATTR_NONCE ||
           type == XQ_STUN_ATTR_MESSAGE_INTEGRITY || type == XQ_STUN_ATTR_FINGERPRINT;
}

xq_status repeat_request(const xq_stun_tx_data &old, const xq_sockaddr &server)
{
    xq_stun_session *session = old.session;
    unsent_tx_data request;
    // Making the request picks its credential, so learn_challenge must have stored the new nonce
    // and realm by now. The old transaction id is not handed on.
    XQ_TRY(xq_stun_session_create_req(session, old.msg->type, old.msg->magic, nullptr, request.out()));
    request->challenge_count = old.challenge_count + 1;
    for (const xq_stun_attr_hdr *attr : old.msg->attrs)
        if (!is_added_when_signing(attr->type))
            XQ_TRY(xq_stun_msg_add_attr(request->msg, xq_stun_attr_clone(request->pool, *attr)));

    XQ_LOG(4, session->name(), "Retrying request with new authentication");
    // The owner's token goes along, so the final report still carries it. The repetition goes to
    // the address that sent the challenge, which may differ from the old destination.
    return xq_stun_session_send_msg(session, old.token, true, old.retransmit, server, request.release());
}

/// Repeats a request whose response is a long-term challenge (RFC 5389, 10.2.3). Unless it did, it returns the status
/// to report.
std::optional<xq_status> answer_challenge(const xq_stun_tx_data &request, xq_status status, const xq_stun_msg &response,
                                          const xq_sockaddr &source)
{
    xq_stun_session *session = request.session;
    // Success responses, and all responses under other kinds of authentication, are reported as
    // they are.
    if (session->auth_type != XQ_STUN_AUTH_LONG_TERM || !response.is_error_response())
        return status;

    const xq_stun_errcode_attr *error = xqnath::find_error_code(response);
    if (!error) {
        XQ_LOG(4, session->name(), "Invalid error response: no ERROR-CODE attribute");
        return XQNATH_EINSTUNMSG;
    }
    // Other error codes say nothing about credentials, so repeating the request with a new nonce
    // would not help.
    if (error->code != XQ_STUN_SC_UNAUTHORIZED && error->code != XQ_STUN_SC_STALE_NONCE)
        return status;

    const auto *nonce = find_attr<xq_stun_string_attr>(response, XQ_STUN_ATTR_NONCE);
    if (!nonce) {
        XQ_LOG(4, session->name(), "Invalid response: missing NONCE");
        return XQNATH_EINSTUNMSG;
    }
    // The nonce that this very request carried is still good, so it is the credential that was refused.
    if (nonce->value == request.auth_info.nonce)
        return status;
    if (request.challenge_count >= max_challenges) {
        XQ_LOG(4, session->name(), "Error: authentication failed (too many retries)");
        return status;
    }

    learn_challenge(session, response, nonce->value);
    // A repetition that could not be sent is never reported itself, so its status is returned here
    // and the old request is reported with it. That way the owner still gets its one report.
    if (const xq_status repeated = repeat_request(request, source); !xqnath::is_sent(repeated))
        return repeated;
    // Nothing is reported now, because the repetition brings the report when it completes.
    return std::nullopt;
}

void report(xq_stun_tx_data *request, xq_status status, const xq_stun_msg *response, const xq_sockaddr *source)
{
    xq_stun_session *session = request->session;
    // Destroying a session ends its pending requests silently, so a completion that arrives
    // afterwards is dropped here.
    if (!session->destroying && session->callbacks.on_request_complete)
        session->callbacks.on_request_complete(session, status, request->token, request, response, source);
}

xq_stun_tx_data *request_of(const xq_stun_client_tsx *tsx)
{
    return static_cast<xq_stun_tx_data *>(xq_stun_client_tsx_get_data(tsx));
}

void on_tsx_complete(xq_stun_client_tsx *tsx, xq_status status, const xq_stun_msg *response, const xq_sockaddr *source)
{
    xq_stun_tx_data *request = request_of(tsx);
    // The condition asks whether there is an outcome, not whether it is nonzero: XQ_SUCCESS is a
    // present value and is reported, and only an empty result, for a repeated request, skips the
    // report. Without a response, as after a timeout, the status is reported directly.
    if (const auto outcome = response ? answer_challenge(*request, status, *response, *source) : status)
        report(request, *outcome, response, source);
    // This follows the report, which hands the record to the owner. It is safe to do after a
    // callback that destroyed the session, since the record is then left to free_records.
    destroy_record(request);
}

xq_status on_tsx_send(xq_stun_client_tsx *tsx, xq::bytes packet)
{
    const xq_stun_tx_data *request = request_of(tsx);
    xq_stun_session *session = request->session;
    // After destruction the owner's callback must not be called again, not even for a
    // retransmission.
    if (session->destroying)
        return XQ_EINVALIDOP;
    return session->callbacks.on_send_msg(session, request->token, packet, request->destination);
}

void on_tsx_destroy(xq_stun_client_tsx *tsx)
{
    xq_stun_tx_data *request = request_of(tsx);
    XQ_LOG(5, request->session->name(), "STUN transaction %p destroyed", static_cast<void *>(tsx));
    // The transaction lies in the record's pool, so neither may be touched after this.
    free_record(request);
}

constexpr xq_stun_tsx_cb transaction_callbacks{
    .on_complete = on_tsx_complete,
    .on_send_msg = on_tsx_send,
    .on_destroy = on_tsx_destroy,
};

xq_status start_transaction(xq_stun_tx_data *request)
{
    xq_stun_session *session = request->session;
    XQ_TRY(xq_stun_client_tsx_create(session->cfg, request->pool, session->group_lock, transaction_callbacks,
                                     &request->client_tsx));
    // Both steps precede the sending, which can call back at once. The callbacks find the request
    // through this data, and if the owner destroys the session from on_send_msg, stop_records must
    // find the request in the list.
    xq_stun_client_tsx_set_data(request->client_tsx, request);
    session->pending_requests.push_back(request);
    return xq_stun_client_tsx_send_msg(request->client_tsx, request->retransmit, request->packet);
}

void on_cache_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *response = static_cast<xq_stun_tx_data *>(timer->user_data);
    xq::lock_guard guard{response->session->group_lock};
    // The claim is made under the lock, so that it cannot cross with a cancellation by another
    // holder. If it fails, the record is not this timer's to free and may not be touched.
    if (!xq_timer_entry_claim(timer))
        return;
    XQ_LOG(5, response->session->name(), "Response cache deleted");
    destroy_record(response);
}

xq_status add_to_cache(xq_stun_tx_data *response)
{
    xq_stun_session *session = response->session;
    xq_timer_entry_init(&response->cache_timer, not_cached, response, on_cache_timer);
    // The response is linked only once its timer runs. If scheduling fails it stays unlinked, and
    // xq_stun_session_send_msg frees it.
    XQ_TRY(xq_timer_heap_schedule_with_group_lock(session->cfg.timer_heap, &response->cache_timer,
                                                  session->cfg.response_cache_time, cached, session->group_lock));
    session->cached_responses.push_back(response);
    return XQ_SUCCESS;
}

xq_status send_record(xq_stun_tx_data *tdata, bool cache_response)
{
    xq_stun_session *session = tdata->session;
    XQ_TRY(make_packet(session, tdata->pool, tdata->msg, tdata->auth_info, tdata->destination, &tdata->packet));
    // Caching comes after encoding, because on_request resends the stored packet, and before
    // sending, because a callback that destroys the session must find the response linked.
    if (cache_response && tdata->msg->is_response())
        XQ_TRY(log_failure(session, "Error scheduling response timer", add_to_cache(tdata)));

    const xq_status status =
        tdata->msg->is_request()
            ? start_transaction(tdata)
            : session->callbacks.on_send_msg(session, tdata->token, tdata->packet, tdata->destination);
    return log_failure(session, "Error sending STUN request", status);
}

} // namespace

void xqnath::send_refusal(xq_stun_session *session, void *token, xq_stun_msg *response,
                          const xq_stun_req_cred_info &auth_info, const xq_sockaddr &destination)
{
    xq::bytes packet;
    // The message is built in `rx_pool` with no record, so there is nothing to free, cache or
    // retransmit. Should building or sending fail, the refusal is just dropped, and the caller
    // returns its own status regardless.
    if (make_packet(session, session->rx_pool, response, auth_info, destination, &packet) == XQ_SUCCESS)
        session->callbacks.on_send_msg(session, token, packet, destination);
}

void xqnath::stop_records(xq_stun_session *session)
{
    // The records stay linked and allocated, because a callback that destroys the session may have
    // been called on behalf of one of them.
    for (xq_stun_tx_data &request : session->pending_requests)
        xq_stun_client_tsx_stop(request.client_tsx);
    for (xq_stun_tx_data &response : session->cached_responses)
        xq_timer_heap_cancel_if_active(session->cfg.timer_heap, &response.cache_timer, not_cached);
}

void xqnath::free_records(xq_stun_session *session)
{
    for (const auto *records : {&session->pending_requests, &session->cached_responses})
        for (xq_stun_tx_data &tdata : *records) {
            log_destroy_request(&tdata, true);
            free_record(&tdata);
        }
}

xq_status xq_stun_session_create_req(xq_stun_session *session, std::uint16_t method, std::uint32_t magic,
                                     const xq_stun_tsx_id *tsx_id, xq_stun_tx_data **out)
{
    return create_message(session, out, [&](xq_stun_tx_data *tdata) {
        XQ_TRY(xq_stun_msg_create(tdata->pool, method, magic, tsx_id, &tdata->msg));
        // The credential is fixed when the request is made, but its attributes are added only on
        // sending, after the owner's.
        return choose_credential(tdata);
    });
}

xq_status xq_stun_session_create_ind(xq_stun_session *session, std::uint16_t method, xq_stun_tx_data **out)
{
    return create_message(session, out, [&](xq_stun_tx_data *tdata) {
        // No credential is chosen, so `auth_info` stays empty and the indication goes out
        // unsigned.
        return xq_stun_msg_create(tdata->pool, method | XQ_STUN_INDICATION_CLASS, XQ_STUN_MAGIC, nullptr, &tdata->msg);
    });
}

xq_status xq_stun_session_create_res(xq_stun_session *session, const xq_stun_rx_data &rdata, int error_code,
                                     xq_str reason, xq_stun_tx_data **out)
{
    return create_message(session, out, [&](xq_stun_tx_data *tdata) {
        // The received request's info lasts only for its callback, while the response may be sent
        // later, so it is copied into the record. It supplies the key that signs the response.
        xq_stun_req_cred_info_dup(tdata->pool, &tdata->auth_info, rdata.auth_info);
        return xq_stun_msg_create_response(tdata->pool, *rdata.msg, error_code, reason, &tdata->msg);
    });
}

void xq_stun_tx_data_discard(xq_stun_tx_data *tdata)
{
    free_record(tdata);
}

xq_status xq_stun_session_send_msg(xq_stun_session *session, void *token, bool cache_response, bool retransmit,
                                   const xq_sockaddr &destination, xq_stun_tx_data *tdata)
{
    // Ownership is taken before the checks, so the record is freed on return when the session is
    // null or already being destroyed.
    unsent_tx_data unsent{tdata};
    if (!session || !tdata)
        return XQ_EINVAL;

    return xqnath::run_locked(session, [&] {
        const xq::log_indent indent;
        tdata->token = token;
        tdata->retransmit = retransmit;
        tdata->destination = destination;

        // Ownership ends before the sending, since from here on a transaction, a cache timer or
        // the session's lists may hold the record.
        const xq_status status = send_record(unsent.release(), cache_response);
        // A record that went out and is linked is a pending request or a cached response and must
        // stay. An indication or an uncached response is not linked and is finished, and a failed
        // record goes in any case.
        if (!xqnath::is_sent(status) || !tdata->linked())
            destroy_record(tdata);
        return status;
    });
}

xq_status xq_stun_session_respond(xq_stun_session *session, const xq_stun_rx_data &rdata, int error_code, xq_str reason,
                                  void *token, bool cache_response, const xq_sockaddr &destination)
{
    xq_stun_tx_data *response = nullptr;
    XQ_TRY(xq_stun_session_create_res(session, rdata, error_code, reason, &response));
    return xq_stun_session_send_msg(session, token, cache_response, false, destination, response);
}

xq_status xq_stun_session_cancel_req(xq_stun_session *session, xq_stun_tx_data *tdata, bool notify,
                                     xq_status notify_status)
{
    if (!session || !tdata || !tdata->msg->is_request() || (notify && notify_status == XQ_SUCCESS))
        return XQ_EINVAL;

    return xqnath::run_locked(session, [&] {
        // The report comes first, while the request is intact. Destroying it then only schedules
        // its end, so `tdata` remains readable for the linger time.
        if (notify)
            report(tdata, notify_status, nullptr, nullptr);
        destroy_record(tdata);
        return XQ_SUCCESS;
    });
}

xq_status xq_stun_session_retransmit_req(xq_stun_session *session, xq_stun_tx_data *tdata, bool counted)
{
    if (!session || !tdata)
        return XQ_EINVAL;
    return xqnath::run_locked(session, [&] { return xq_stun_client_tsx_retransmit(tdata->client_tsx, counted); });
}
