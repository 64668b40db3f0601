#include <xqsip-simple/publication.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xq/timer.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/stateful_send.hpp>

#include <algorithm>

/// One PUBLISH at a time has the turn (RFC 3903 4.1): from being sent, through its retries, until its outcome has been
/// reported. Whoever has the turn works without the lock, and then passes the turn to the next in the queue.
struct xqsip_publishc {
    xq_pool *pool = nullptr;
    xqsip_endpoint *endpoint = nullptr;
    /// Guards all below. The owner, the transaction and the timer each hold a reference, and the last frees the pool.
    xq_group_lock *lock = nullptr;
    /// The owner's reference, which xqsip_publishc_destroy() drops. The transaction's is adopted by on_outcome(), and
    /// the timer's is the timer heap's.
    xq::group_ref_slot owners_reference;
    xqsip_publishc_opt options;
    void *token = nullptr;
    /// Null once the owner has destroyed the client.
    xqsip_publishc_cb callback = nullptr;

    xq_str event;
    /// What every request starts from.
    xqsip_request_headers parts;
    xqsip_hdr_list route_set;
    xqsip_host_port via_addr;
    const xqsip_transport *via_transport = nullptr;
    xqsip_auth_session auth_session;

    /// From SIP-ETag, in a buffer that is used again since servers change it with every refresh.
    xq_str entity_tag;
    std::span<char> entity_tag_buffer;

    std::int32_t interval = XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED;
    bool sends_expires = false;
    bool auto_refresh = false;
    xq_timer_entry refresh_timer;

    bool turn_taken = false;
    /// The request that has the turn carries SIP-If-Match.
    bool is_conditional = false;
    /// Tells a sender whether its failure has been through on_outcome.
    unsigned outcome_count = 0;
    /// Each with a reference.
    xq_list<xqsip_tx_data> queue;
};

namespace {

using xqsip::tdata_ref;

constexpr const char *log_sender = "publishc";
constexpr xqsip_method publish_method{XQSIP_OTHER_METHOD, "PUBLISH"};
constexpr xq_str if_match_name = "SIP-If-Match";
constexpr int refresh_timer_id = 1;
/// In seconds; also the shortest delay of a refresh.
constexpr std::int32_t refresh_margin = 5;

// Under the lock.

void cancel_refresh(xqsip_publishc *pubc)
{
    xqsip_endpt_cancel_timer(pubc->endpoint, &pubc->refresh_timer);
}

void schedule_refresh(xqsip_publishc *pubc, std::int32_t expiration)
{
    std::int32_t delay = expiration - refresh_margin;
    if (pubc->interval > 0)
        delay = std::min(delay, pubc->interval);
    const std::chrono::seconds bounded{std::max(delay, refresh_margin)};
    xqsip_endpt_schedule_timer(pubc->endpoint, &pubc->refresh_timer, bounded, refresh_timer_id, pubc->lock);
}

void set_entity_tag(xqsip_publishc *pubc, xq_str tag)
{
    if (tag.size() > pubc->entity_tag_buffer.size())
        pubc->entity_tag_buffer = xq::pool_buffer<char>(pubc->pool, 2 * tag.size());
    pubc->entity_tag = xq_str_copy(pubc->entity_tag_buffer, tag);
}

/// Adds SIP-If-Match or brings it up to date, when a tag is known.
void put_entity_tag(const xqsip_publishc *pubc, xqsip_tx_data *request)
{
    if (pubc->entity_tag.empty())
        return;
    if (auto *hdr = xqsip_msg_find_hdr_by_name<xqsip_generic_string_hdr>(request->msg, if_match_name))
        hdr->value = xq_str_dup(request->pool, pubc->entity_tag);
    else
        request->msg->headers.push_back(
            xqsip_generic_string_hdr_create(request->pool, if_match_name, pubc->entity_tag));
}

/// A negative `expires` gives no Expires header.
xq_status create_request(xqsip_publishc *pubc, std::int32_t expires, xqsip_tx_data **out)
{
    tdata_ref request;
    XQ_TRY(xqsip_endpt_create_request_from_hdr(pubc->endpoint, publish_method, pubc->parts, request.out()));
    XQ_TRY(xqsip_auth_clt_init_req(&pubc->auth_session, request.get()));
    xqsip::insert_route_set(request.get(), pubc->route_set);
    request->msg->headers.push_back(xqsip_generic_string_hdr_create(request->pool, "Event", pubc->event));
    put_entity_tag(pubc, request.get());
    if (expires >= 0)
        request->msg->headers.push_back(xqsip_expires_hdr_create(request->pool, expires));

    cancel_refresh(pubc);
    *out = request.release();
    return XQ_SUCCESS;
}

xq_status create_publish(xqsip_publishc *pubc, bool auto_refresh, xqsip_tx_data **out)
{
    XQ_TRY(create_request(pubc, pubc->sends_expires ? pubc->interval : XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED, out));
    pubc->auto_refresh = auto_refresh;
    return XQ_SUCCESS;
}

void prepare_to_send(xqsip_publishc *pubc, xqsip_tx_data *request)
{
    if (!pubc->via_addr.host.empty())
        xqsip_tx_data_set_via_sent_by(request, pubc->via_addr, pubc->via_transport);
    xqsip_msg_find_hdr<xqsip_cseq_hdr>(request->msg, XQSIP_H_CSEQ)->number = ++pubc->parts.cseq;
    xqsip_tx_data_invalidate_msg(request);
    pubc->is_conditional = xqsip_msg_find_hdr_by_name(request->msg, if_match_name) != nullptr;
}

/// Takes in a 2xx, and returns how long the publication lasts when that is of interest.
std::int32_t accept_success(xqsip_publishc *pubc, const xqsip_msg *response)
{
    const auto *tag = xqsip_msg_find_hdr_by_name<xqsip_generic_string_hdr>(response, "SIP-ETag");
    set_entity_tag(pubc, tag ? tag->value : xq_str{});

    const auto *expires = xqsip_msg_find_hdr<xqsip_generic_int_hdr>(response, XQSIP_H_EXPIRES);
    if (!pubc->auto_refresh || !expires)
        return XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED;
    if (expires->value != 0)
        schedule_refresh(pubc, expires->value);
    return expires->value;
}

// Without the lock, but with a reference.

void report(xqsip_publishc *pubc, xqsip_publishc_cbparam outcome)
{
    xq::lock_guard guard{pubc->lock};
    const xqsip_publishc_cb callback = pubc->callback;
    outcome.pubc = pubc;
    outcome.token = pubc->token;
    outcome.had_entity_tag = pubc->is_conditional;
    guard.unlock();
    if (callback)
        callback(outcome);
}

void on_outcome(void *token, xqsip_event *event);

struct send_result {
    xq_status status = XQ_SUCCESS;
    /// It failed before there was a transaction: nothing has been reported, and the sender still has the turn.
    bool unreported = false;
};

/// For whoever has the turn.
send_result transmit(xqsip_publishc *pubc, tdata_ref request)
{
    xq::lock_guard guard{pubc->lock};
    prepare_to_send(pubc, request.get());
    const unsigned outcomes_before = pubc->outcome_count;
    // Handed on to on_outcome(), which runs exactly once if a transaction could be made, and adopts it.
    xq::group_ref for_outcome{pubc->lock};
    guard.unlock();

    const xq_status status = xqsip_endpt_send_request_stateful(pubc->endpoint, request.release(), -1, pubc, on_outcome);
    if (status == XQ_SUCCESS) {
        for_outcome.release();
        return {};
    }

    XQ_LOG(4, log_sender, "Error sending request, status=%d", status);
    guard = xq::lock_guard{pubc->lock};
    const bool unreported = pubc->outcome_count == outcomes_before;
    if (!unreported)
        for_outcome.release(); // on_outcome() has dropped it already
    return {status, unreported};
}

/// The next request, which then has the turn; when there is none, nobody has.
tdata_ref next_in_queue(xqsip_publishc *pubc)
{
    const xq::lock_guard guard{pubc->lock};
    tdata_ref request{pubc->queue.pop_front()};
    pubc->turn_taken = static_cast<bool>(request);
    if (request) {
        put_entity_tag(pubc, request.get());
        // The outcome that it waited for has scheduled a refresh, which must not follow an unpublish.
        cancel_refresh(pubc);
    }
    return request;
}

void pass_turn(xqsip_publishc *pubc)
{
    while (tdata_ref request = next_in_queue(pubc))
        if (!transmit(pubc, std::move(request)).unreported)
            return;
}

/// Success when the retry has taken over the turn.
xq_status answer_challenge(xqsip_publishc *pubc, const xqsip_event *event)
{
    tdata_ref retry;
    {
        const xq::lock_guard guard{pubc->lock};
        XQ_TRY(xqsip_auth_clt_reinit_req(&pubc->auth_session, event->rdata, event->tsx->last_tx, retry.out()));
    }
    const send_result result = transmit(pubc, std::move(retry));
    return result.unreported ? result.status : XQ_SUCCESS;
}

void on_outcome(void *token, xqsip_event *event)
{
    auto *pubc = static_cast<xqsip_publishc *>(token);
    const xq::group_ref transaction_reference = xq::group_ref::adopt(pubc->lock);

    const xqsip_msg *response = event->rdata ? event->rdata->msg_info.msg : nullptr;
    xqsip_publishc_cbparam outcome{.code = event->tsx->status_code, .rdata = event->rdata};
    outcome.reason = response ? response->status.reason : xqsip_get_status_text(outcome.code);
    {
        const xq::lock_guard guard{pubc->lock};
        ++pubc->outcome_count;
        if (!pubc->callback)
            return;
        if (response && xqsip_code_is_success(outcome.code))
            outcome.expiration = accept_success(pubc, response);
    }

    if (response && xqsip_code_is_challenge(outcome.code)) {
        outcome.status = answer_challenge(pubc, event);
        if (outcome.status == XQ_SUCCESS)
            return;
    }
    report(pubc, outcome);
    pass_turn(pubc);
}

/// Gives the request the turn, or else leaves it in the queue or drops it and says which.
xq_status take_turn(xqsip_publishc *pubc, tdata_ref &request)
{
    const xq::lock_guard guard{pubc->lock};
    if (!std::exchange(pubc->turn_taken, true))
        return XQ_SUCCESS;
    if (!pubc->options.queue_request) {
        XQ_LOG(4, log_sender, "Unable to send request, pubc has another transaction pending");
        return XQ_EBUSY;
    }
    pubc->queue.push_back(request.release());
    XQ_LOG(4, log_sender, "Request is queued, pubc has another transaction pending");
    return XQ_EPENDING;
}

void on_refresh_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    auto *pubc = static_cast<xqsip_publishc *>(entry->user_data);
    tdata_ref request;
    send_result result;
    {
        const xq::lock_guard guard{pubc->lock};
        // A PUBLISH that is under way refreshes as well, and its outcome sets the timer anew.
        if (!xq_timer_entry_claim(entry) || std::exchange(pubc->turn_taken, true))
            return;
        result = {create_publish(pubc, true, request.out()), true};
    }
    if (request)
        result = transmit(pubc, std::move(request));
    if (result.unreported) {
        const xq::status_text reason{result.status};
        report(pubc, {.status = result.status, .code = XQSIP_SC_BAD_REQUEST, .reason = reason.c_str()});
        pass_turn(pubc);
    }
}

/// Null when the text does not parse.
const xqsip_fromto_hdr *parse_party(xq_pool *pool, xqsip_fromto_hdr *hdr, xq_str text)
{
    hdr->uri = xqsip_parse_uri(pool, xq_str_dup(pool, text), XQSIP_PARSE_URI_AS_NAMEADDR);
    return hdr->uri ? hdr : nullptr;
}

} // namespace

xq_status xqsip_publishc_create(xqsip_endpoint *endpoint, const xqsip_publishc_opt &options, void *token,
                                xqsip_publishc_cb callback, xqsip_publishc **out)
{
    if (!endpoint || !callback || !out)
        return XQ_EINVAL;
    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "pubc%p", 1024, 1024)};
    if (!pool)
        return XQ_ENOMEM;

    auto *pubc = xq::pool_new<xqsip_publishc>(pool.get());
    pubc->endpoint = endpoint;
    pubc->options = options;
    pubc->token = token;
    pubc->callback = callback;
    xq_timer_entry_init(&pubc->refresh_timer, 0, pubc, on_refresh_timer);
    XQ_TRY(xqsip_auth_clt_init(&pubc->auth_session, pool.get()));

    const auto release_pool = [](void *member) { xq_pool_release(static_cast<xq_pool *>(member)); };
    XQ_TRY(xq_group_lock_create_with_handler(pool.get(), pool.get(), release_pool, &pubc->lock));
    pubc->owners_reference.hold(pubc->lock);
    pubc->pool = pool.release();
    *out = pubc;
    return XQ_SUCCESS;
}

xq_status xqsip_publishc_destroy(xqsip_publishc *pubc)
{
    if (!pubc)
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    if (!std::exchange(pubc->callback, nullptr))
        return XQ_SUCCESS;

    cancel_refresh(pubc);
    while (xqsip_tx_data *request = pubc->queue.pop_front())
        xqsip_tx_data_dec_ref(request);
    pubc->owners_reference.drop();
    return XQ_SUCCESS;
}

xq_status xqsip_publishc_init(xqsip_publishc *pubc, xq_str event, xq_str target_uri, xq_str from_uri, xq_str to_uri,
                              std::int32_t expires)
{
    if (!pubc || event.empty() || target_uri.empty() || from_uri.empty() || to_uri.empty() || expires == 0)
        return XQ_EINVAL;

    const xq::lock_guard guard{pubc->lock};
    xq_pool *pool = pubc->pool;
    xqsip_cid_hdr *call_id = xqsip_cid_hdr_create(pool);
    call_id->value = xq_guid_string_create(pool);
    const xqsip_request_headers parts{
        .target = xqsip_parse_uri(pool, xq_str_dup(pool, target_uri)),
        .from = parse_party(pool, xqsip_from_hdr_create(pool), from_uri),
        .to = parse_party(pool, xqsip_to_hdr_create(pool), to_uri),
        .call_id = call_id,
        .cseq = xq_rand() % 65535,
    };
    if (!parts.target || !parts.from || !parts.to)
        return XQSIP_EINVALIDURI;

    pubc->parts = parts;
    pubc->event = xq_str_dup(pool, event);
    pubc->sends_expires = expires != pubc->interval;
    pubc->interval = expires;
    return XQ_SUCCESS;
}

xq_status xqsip_publishc_publish(xqsip_publishc *pubc, bool auto_refresh, xqsip_tx_data **out)
{
    if (!pubc || !out)
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    return create_publish(pubc, auto_refresh, out);
}

xq_status xqsip_publishc_unpublish(xqsip_publishc *pubc, xqsip_tx_data **out)
{
    if (!pubc || !out)
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    return create_request(pubc, 0, out);
}

xq_status xqsip_publishc_send(xqsip_publishc *pubc, xqsip_tx_data *request)
{
    tdata_ref reference{request};
    if (!pubc || !request)
        return XQ_EINVAL;

    // The callback may run inside this call and destroy the client.
    const xq::group_ref keep_alive{pubc->lock};
    XQ_TRY(take_turn(pubc, reference));
    const send_result result = transmit(pubc, std::move(reference));
    if (result.unreported)
        pass_turn(pubc);
    return result.status;
}

xq_status xqsip_publishc_set_credentials(xqsip_publishc *pubc, std::span<const xqsip_cred_info> credentials)
{
    if (!pubc || credentials.empty())
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    return xqsip_auth_clt_set_credentials(&pubc->auth_session, credentials);
}

xq_status xqsip_publishc_set_route_set(xqsip_publishc *pubc, const xqsip_hdr_list &routes)
{
    if (!pubc)
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    pubc->route_set.clear();
    xqsip_hdr_list_clone(pubc->pool, pubc->route_set, routes);
    return XQ_SUCCESS;
}

xq_status xqsip_publishc_set_via_sent_by(xqsip_publishc *pubc, const xqsip_host_port &address,
                                         const xqsip_transport *transport)
{
    if (!pubc)
        return XQ_EINVAL;
    const xq::lock_guard guard{pubc->lock};
    // This is called before every PUBLISH, and the pool only ever grows.
    if (pubc->via_addr.host != address.host)
        pubc->via_addr.host = xq_str_dup(pubc->pool, address.host);
    pubc->via_addr.port = address.port;
    pubc->via_transport = transport;
    return XQ_SUCCESS;
}
