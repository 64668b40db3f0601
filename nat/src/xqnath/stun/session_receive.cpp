// The STUN session's receiving half: decoding a packet, authenticating it, and finding whom it is for.
#include <xqnath/stun/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/stun/transaction.hpp>

namespace {

/// One decoded packet, and what the owner said of it.
struct received_message {
    xq::bytes packet;
    const xq_stun_msg &msg;
    const xq_sockaddr &source;
    void *token;
    // False when the session's authentication is off or the owner passed XQ_STUN_NO_AUTHENTICATE
    // with the packet.
    bool needs_authentication;
};

bool same_transaction(const xq_stun_msg &a, const xq_stun_msg &b)
{
    return a.magic == b.magic && a.tsx_id == b.tsx_id;
}

const xq_stun_tx_data *find_cached_response(const xq_stun_session *session, const xq_stun_msg &request)
{
    return xq_list_search(session->cached_responses, [&](const xq_stun_tx_data &response) {
        // The method is compared as well as the transaction, so a request that reuses an id for
        // another method is handled as new.
        return same_transaction(*response.msg, request) && response.msg->method() == request.method();
    });
}

xq_status authenticate_request(xq_stun_session *session, const received_message &in, xq_stun_req_cred_info *info)
{
    xq_stun_msg *challenge = nullptr;
    const xq_status status =
        xq_stun_authenticate_request(in.packet, in.msg, session->cred, session->rx_pool, info, &challenge);
    if (status != XQ_SUCCESS)
        XQ_LOG(5, session->name(), "Message authentication failed");
    // A failure may come without a challenge, and then nothing is sent. The failing status goes
    // back either way, which keeps on_request from calling the owner.
    if (challenge)
        xqnath::send_refusal(session, in.token, challenge, *info, in.source);
    return status;
}

xq_status on_request(xq_stun_session *session, const received_message &in)
{
    // The cache is searched before authentication and before the owner is called, so a repeated
    // request gets the same packet again and the owner does not handle it twice. It is sent with
    // the token that the owner gave with the response, not with that of the packet.
    if (const xq_stun_tx_data *response = find_cached_response(session, in.msg)) {
        XQ_LOG(5, session->name(), "Request retransmission, sending cached response");
        session->callbacks.on_send_msg(session, response->token, response->packet, in.source);
        return XQ_SUCCESS;
    }

    xq_stun_rx_data rdata{.msg = &in.msg};
    if (in.needs_authentication)
        XQ_TRY(authenticate_request(session, in, &rdata.auth_info));
    if (session->callbacks.on_rx_request)
        return session->callbacks.on_rx_request(session, in.packet, rdata, in.token, in.source);
    return xq_stun_session_respond(session, rdata, XQ_STUN_SC_BAD_REQUEST, "Callback is not set to handle request",
                                   in.token, false, in.source);
}

xq_status on_response(xq_stun_session *session, const received_message &in)
{
    // A completed request is still in this list while its transaction lingers, so a duplicate
    // response reaches that transaction instead of being taken for an unknown one.
    const xq_stun_tx_data *request = xq_list_search(
        session->pending_requests, [&](const xq_stun_tx_data &sent) { return same_transaction(*sent.msg, in.msg); });
    if (!request) {
        XQ_LOG(5, session->name(), "Transaction not found, response silently discarded");
        return XQ_SUCCESS;
    }

    const xq_str key = request->auth_info.key;
    // An empty key means that the request went out unsigned, as the first long-term request does,
    // so there is nothing to check its response with. A response that fails the check never
    // reaches the transaction, and the request stays pending for another one.
    if (in.needs_authentication && !key.empty() && xq_stun_auth_valid_for_msg(in.msg))
        if (const xq_status status = xq_stun_authenticate_response(in.packet, in.msg, key); status != XQ_SUCCESS) {
            XQ_LOG(5, session->name(), "Response authentication failed");
            return status;
        }
    // The transaction reports back through on_tsx_complete in the sending half, where a challenge
    // is answered or the owner is told.
    return xq_stun_client_tsx_on_rx_msg(request->client_tsx, in.msg, in.source);
}

xq_status dispatch(xq_stun_session *session, const received_message &in)
{
    if (in.msg.is_request())
        return on_request(session, in);
    if (in.msg.is_response())
        return on_response(session, in);
    if (session->callbacks.on_rx_indication)
        return session->callbacks.on_rx_indication(session, in.packet, in.msg, in.token, in.source);
    return XQ_SUCCESS;
}

} // namespace

xq_status xq_stun_session_on_rx_pkt(xq_stun_session *session, xq::bytes packet, unsigned options, void *token,
                                    std::size_t *parsed_length, const xq_sockaddr &source)
{
    if (!session || packet.empty())
        return XQ_EINVAL;

    return xqnath::run_locked(session, [&] {
        const xq::log_indent indent;
        // This drops the previous packet's message and refusal. A nested call from a callback
        // would reset the pool under the message that the outer call is still using, hence the ban
        // on that.
        xq_pool_reset(session->rx_pool);

        xq_stun_msg *msg = nullptr;
        xq_stun_msg *refusal = nullptr;
        const xq_status status = xq_stun_msg_decode(session->rx_pool, packet, options, &msg, parsed_length, &refusal);
        if (status != XQ_SUCCESS) {
            XQ_PERROR(3, session->name(), status, "STUN msg_decode() error");
            // The decoder may have an error response ready. It goes out with empty credentials,
            // hence unsigned, and the owner still gets the decoding status.
            if (refusal)
                xqnath::send_refusal(session, token, refusal, {}, source);
            return status;
        }

        xqnath::log_message(session, xqnath::direction::received, *msg, packet, source);
        const bool authenticate = session->auth_type != XQ_STUN_AUTH_NONE && !(options & XQ_STUN_NO_AUTHENTICATE);
        return dispatch(session, {packet, *msg, source, token, authenticate});
    });
}
