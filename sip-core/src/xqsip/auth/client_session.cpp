/*
 * Rewrites a challenged request so that it can be sent again with digest credentials. For each
 * realm in the response one challenge is chosen, the request's earlier answer to it is removed, a
 * credential is looked up, and a new header with the digest is appended. The session keeps its
 * credentials and the nonce counts in its own pool across requests, while whatever goes into a
 * request is allocated from the request's pool. A session has to be initialised first, as the
 * other calls refuse one without a pool. Lack of memory inside the helpers is turned into a status
 * where a request is prepared or answered.
 */
#include <xqsip/auth/client_session.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/message/auth_headers.hpp>

#include <algorithm>

/// What a realm that asks for qop expects us to remember (RFC 2617 3.2.2).
struct xqsip_cached_challenge : xq_list_node {
    xq_str realm;
    // Made once and kept when the nonce changes.
    xq_str cnonce;
    xq_str nonce;
    /// Holds `nonce`, and the next ones that fit: a registration sees a new one for each refresh.
    std::span<char> nonce_buffer;
    // How often the current nonce has been used, this answer included.
    std::uint32_t nonce_count = 0;
};

namespace {

constexpr const char *sender = "sip_auth_client";

constexpr xq_str supported_algorithms[] = {"", "MD5", "AKAv1-MD5"};
constexpr xq_str qop_auth = "auth";

/// The realm's entry in a list, made on first use.
template <class Entry>
Entry &entry_for(xq_pool *pool, xq_list<Entry> &entries, xq_str realm)
{
    // Realms are compared without regard to case, here as in the rest of the code, so "Example"
    // and "example" share one entry and one count.
    Entry *entry = xq_list_search(entries, [realm](const Entry &known) { return xq::iequals(known.realm, realm); });
    if (!entry) {
        entry = xq::pool_new<Entry>(pool);
        // The caller's text belongs to a message, which the entry may outlive.
        entry->realm = xq_str_dup(pool, realm);
        entries.push_back(entry);
    }
    return *entry;
}

// Looks for "auth" as a whole word, which ends at a comma, a quote or the end of the text. In
// "auth-int,auth" the first hit is followed by a hyphen, so the search goes on behind it and
// accepts the second.
bool offers_qop_auth(xq_str offer)
{
    while (const char *found = xq_str_ifind(offer, qop_auth)) {
        offer = xq_str_ltrim(offer.substr(static_cast<std::size_t>(found - offer.ptr) + qop_auth.size()));
        if (offer.empty() || offer[0] == '"' || offer[0] == ',')
            return true;
    }
    return false;
}

// Tests the scheme first, since algorithm and qop have a meaning here only for Digest. It logs
// nothing, because it is also called for offers that are merely passed over.
xq_status check_support(const xqsip_auth_chal_hdr &challenge)
{
    if (!xq::iequals(challenge.scheme, XQSIP_DIGEST_SCHEME))
        return XQSIP_EINVALIDAUTHSCHEME;
    if (std::ranges::none_of(supported_algorithms, [&](xq_str name) { return xq::iequals(name, challenge.algorithm); }))
        return XQSIP_EINVALIDALGORITHM;
    return challenge.qop.empty() || offers_qop_auth(challenge.qop) ? XQ_SUCCESS : XQSIP_EINVALIDQOP;
}

// Logs the reason, and is called only for the challenge that stands for its realm.
xq_status require_support(const xqsip_auth_chal_hdr &challenge)
{
    const xq_status status = check_support(challenge);
    if (status == XQSIP_EINVALIDALGORITHM)
        XQ_LOG(4, sender, "Unsupported digest algorithm \"%.*s\"", XQ_STR_ARG(challenge.algorithm));
    else if (status == XQSIP_EINVALIDQOP)
        XQ_LOG(4, sender, "Unsupported qop offer %.*s", XQ_STR_ARG(challenge.qop));
    return status;
}

/// A server may offer a realm several times, with different algorithms (RFC 8760 2.4). The first that we support is
/// answered, and without one the first of all is refused.
bool stands_for_its_realm(const xqsip_msg *response, const xqsip_auth_chal_hdr &challenge)
{
    const xqsip_auth_chal_hdr *first = nullptr;
    for (const auto &offer : xqsip::headers_of<xqsip_auth_chal_hdr>{response->headers, challenge.type}) {
        if (!xq::iequals(offer.realm, challenge.realm))
            continue;
        // Compared by address, so exactly one header of a realm gets true. With SHA-256 offered
        // before MD5, the call for the first finds MD5 supported and returns false, and the call
        // for the second returns true.
        if (check_support(offer) == XQ_SUCCESS)
            return &offer == &challenge;
        if (!first)
            first = &offer;
    }
    // Reached only when no offer of the realm is supported. The first then stands for it, so that
    // the caller gets a reason and does not take the realm for unchallenged.
    return first == &challenge;
}

bool is_from_proxy(const xqsip_auth_chal_hdr &challenge)
{
    return challenge.type == XQSIP_H_PROXY_AUTHENTICATE;
}

/// Whether a challenge that follows an answer is worth another.
xq_status allow_retry(xqsip_tx_data *request, const xqsip_auth_cred_hdr &earlier, const xqsip_auth_chal_hdr &challenge)
{
    // The same nonce, not called stale, means that the server checked the digest and refused it,
    // so repeating it is useless. A new nonce counts as a stale one even if the server does not
    // say so.
    if (!challenge.stale && challenge.nonce == earlier.nonce) {
        XQ_LOG(4, sender, "Authorization failed for %.*s@%.*s: server rejected with stale=false",
               XQ_STR_ARG(earlier.username), XQ_STR_ARG(earlier.realm));
        return XQSIP_EFAILEDCREDENTIAL;
    }
    // Counts first and compares then: with a limit of 3, the first two such challenges give 1 and
    // 2 and are answered, and the third fails.
    if (++entry_for(request->pool, request->stale_counts, challenge.realm).count >= XQSIP_MAX_STALE_COUNT) {
        XQ_LOG(4, sender, "Authorization failed for %.*s@%.*s: maximum number of stale retries exceeded",
               XQ_STR_ARG(earlier.username), XQ_STR_ARG(earlier.realm));
        return XQSIP_EAUTHSTALECOUNT;
    }
    return XQ_SUCCESS;
}

xq_status remove_earlier_answer(xqsip_tx_data *request, const xqsip_auth_chal_hdr &challenge)
{
    // A proxy and a server may use the same realm name, so only the header that answers this kind
    // of challenge is considered.
    const xqsip_hdr_type type = is_from_proxy(challenge) ? XQSIP_H_PROXY_AUTHORIZATION : XQSIP_H_AUTHORIZATION;
    for (auto &earlier : xqsip::headers_of<xqsip_auth_cred_hdr>{request->msg->headers, type}) {
        if (!xq::iequals(earlier.realm, challenge.realm))
            continue;
        // One without a response only announced the user.
        if (!earlier.response.empty())
            XQ_TRY(allow_retry(request, earlier, challenge));
        // Reached only if another try is allowed; a refused request keeps its old header. Without
        // the removal the request would carry two answers for one realm.
        xq_list_erase(&earlier);
    }
    return XQ_SUCCESS;
}

// An exact realm wins wherever it stands in the list. Among several wildcards the last one is
// taken, and null means that neither was found.
const xqsip_cred_info *find_credential(const xqsip_auth_session &session, xq_str realm)
{
    const xqsip_cred_info *wildcard = nullptr;
    for (const xqsip_cred_info &credential : session.credentials) {
        if (xq::iequals(credential.realm, realm))
            return &credential;
        if (credential.realm == "*")
            wildcard = &credential;
    }
    return wildcard;
}

// The text is set in either case, and only the status tells whether it is complete.
xq_status print_request_uri(xqsip_tx_data *request, xq_str *text)
{
    xq::text_buffer<XQSIP_MAX_URL_SIZE - 1> uri;
    xqsip_uri_print(XQSIP_URI_IN_REQ_URI, request->msg->request.uri, uri);
    *text = xq_str_dup(request->pool, uri.str());
    return uri.ok() ? XQ_SUCCESS : XQSIP_EURITOOLONG;
}

/// Counts one more use of the challenge's nonce.
const xqsip_cached_challenge &count_use(xqsip_auth_session *session, const xqsip_auth_chal_hdr &challenge)
{
    xqsip_cached_challenge &cached = entry_for(session->pool, session->cached_challenges, challenge.realm);
    if (cached.cnonce.empty())
        cached.cnonce = xq_guid_string_create(session->pool);
    if (cached.nonce != challenge.nonce) {
        // Allocates only for a nonce longer than any before: lengths 32, 40 and 36 take two
        // buffers, and the third nonce reuses the second. A session that lives long thus does not
        // grow with each new nonce.
        if (cached.nonce_buffer.size() < challenge.nonce.size())
            cached.nonce_buffer = xq::pool_buffer<char>(session->pool, challenge.nonce.size());
        cached.nonce = xq_str_copy(cached.nonce_buffer, challenge.nonce);
        // The count belongs to the nonce, so a new one starts again and its first answer carries
        // 1.
        cached.nonce_count = 0;
    }
    // Must rise with every answer, since a server may take a repeated count for a replay.
    ++cached.nonce_count;
    return cached;
}

// Copies the challenge's texts, because they belong to the response and the request may outlive
// it. The URI, the qop fields and the response are left for the caller.
xqsip_auth_cred_hdr *create_answer(xq_pool *pool, const xqsip_auth_chal_hdr &challenge, xq_str username)
{
    xqsip_auth_cred_hdr *answer =
        is_from_proxy(challenge) ? xqsip_proxy_authorization_hdr_create(pool) : xqsip_authorization_hdr_create(pool);
    answer->scheme = XQSIP_DIGEST_SCHEME;
    answer->username = xq_str_dup(pool, username);
    answer->realm = xq_str_dup(pool, challenge.realm);
    answer->nonce = xq_str_dup(pool, challenge.nonce);
    answer->algorithm = xq_str_dup(pool, challenge.algorithm);
    answer->opaque = xq_str_dup(pool, challenge.opaque);
    return answer;
}

xq_status answer_challenge(xqsip_auth_session *session, xqsip_tx_data *request, const xqsip_auth_chal_hdr &challenge)
{
    // Comes first, so that a failed password or too many stale nonces end the attempt before a
    // nonce use is counted.
    XQ_TRY(remove_earlier_answer(request, challenge));
    const xqsip_cred_info *credential = find_credential(*session, challenge.realm);
    if (!credential) {
        XQ_LOG(4, sender, "Unable to set auth for %s: can not find credential for %.*s/%.*s", request->obj_name.c_str(),
               XQ_STR_ARG(challenge.realm), XQ_STR_ARG(challenge.scheme));
        return XQSIP_ENOCREDENTIAL;
    }
    // Follows the look-up, so a missing credential is reported in preference to an unsupported
    // challenge.
    XQ_TRY(require_support(challenge));

    xq_pool *pool = request->pool;
    xqsip_auth_cred_hdr *answer = create_answer(pool, challenge, credential->username);
    XQ_TRY(print_request_uri(request, &answer->uri));
    // A challenge without qop uses neither count nor cnonce, and leaves no entry in the session.
    if (!challenge.qop.empty()) {
        const xqsip_cached_challenge &cached = count_use(session, challenge);
        answer->qop = qop_auth;
        // Eight hexadecimal digits, as the digest covers the text and not the number: the tenth
        // use gives 0000000a.
        answer->nc = xq_str_dup(pool, xq::text_buffer<16>{}.printf("%08x", cached.nonce_count).str());
        answer->cnonce = xq_str_dup(pool, cached.cnonce);
    }

    // Takes its input from the answer itself, so the digest covers exactly the texts that are
    // sent. Only the method comes from the request.
    const xqsip_digest_text response =
        xqsip_auth_calc_digest_response(*credential, {answer->realm, answer->nonce, request->msg->request.method.name,
                                                      answer->uri, answer->qop, answer->nc, answer->cnonce});
    answer->response = xq_str_dup(pool, {response.data(), response.size()});
    // Appended when it is complete, so a failure above leaves no half-made header in the request.
    request->msg->headers.push_back(answer);
    return XQ_SUCCESS;
}

// The first challenge that cannot be answered ends the walk, with the answers to earlier realms
// already in the request. The last status is for a response without any challenge header, as each
// realm that has one is represented.
xq_status answer_challenges(xqsip_auth_session *session, xqsip_tx_data *request, const xqsip_msg *response)
{
    bool answered = false;
    for (const xqsip_hdr &header : response->headers) {
        const auto *challenge = xqsip_hdr_cast<xqsip_auth_chal_hdr>(&header);
        if (challenge && stands_for_its_realm(response, *challenge)) {
            XQ_TRY(answer_challenge(session, request, *challenge));
            answered = true;
        }
    }
    return answered ? XQ_SUCCESS : XQSIP_EAUTHNOCHAL;
}

xq_status announce_users(const xqsip_auth_session &session, xqsip_tx_data *request)
{
    xq_str uri;
    XQ_TRY(print_request_uri(request, &uri));

    xq_pool *pool = request->pool;
    // One header for each credential, with its realm as it stands, even "*". The response stays
    // empty, by which remove_earlier_answer later knows that this was no failed attempt.
    for (const xqsip_cred_info &credential : session.credentials) {
        xqsip_auth_cred_hdr *header = xqsip_authorization_hdr_create(pool);
        // A header without a scheme could not be printed.
        header->scheme = credential.scheme.empty() ? XQSIP_DIGEST_SCHEME : xq_str_dup(pool, credential.scheme);
        header->username = xq_str_dup(pool, credential.username);
        header->realm = xq_str_dup(pool, credential.realm);
        header->uri = uri;
        header->algorithm = xq_str_dup(pool, session.pref.algorithm);
        request->msg->headers.push_back(header);
    }
    return XQ_SUCCESS;
}

xq_status check_arguments(const xqsip_auth_session *session, const xqsip_tx_data *request)
{
    if (!session || !request)
        return XQ_EINVAL;
    if (!session->pool)
        return XQSIP_ENOTINITIALIZED;
    return request->msg->type == XQSIP_REQUEST_MSG ? XQ_SUCCESS : XQSIP_ENOTREQUESTMSG;
}

} // namespace

xqsip_auth_clt_pref xqsip_auth_clt_pref_dup(xq_pool *pool, const xqsip_auth_clt_pref &source)
{
    return {source.initial_auth, xq_str_dup(pool, source.algorithm)};
}

xq_status xqsip_auth_clt_init(xqsip_auth_session *session, xq_pool *pool)
{
    if (!session || !pool)
        return XQ_EINVAL;
    *session = {.pool = pool};
    return XQ_SUCCESS;
}

xq_status xqsip_auth_clt_clone(xq_pool *pool, xqsip_auth_session *session, const xqsip_auth_session &source)
{
    XQ_TRY(xqsip_auth_clt_init(session, pool));
    return xqsip_auth_clt_set_credentials(session, source.credentials);
}

xq_status xqsip_auth_clt_set_credentials(xqsip_auth_session *session, std::span<const xqsip_cred_info> credentials)
{
    if (!session || !session->pool)
        return XQ_EINVAL;
    // Checked before anything is copied, so a refused list leaves the old credentials in force.
    if (std::ranges::any_of(credentials, &xqsip_cred_info::is_aka))
        return XQSIP_EAUTHINAKACRED;

    // The first copy is shallow and still points to the caller's texts; the loop then replaces
    // each entry with one whose texts lie in the session's pool.
    const auto copies = xq::pool_copy(session->pool, credentials);
    for (xqsip_cred_info &copy : copies)
        copy = xqsip_cred_info_dup(session->pool, copy);
    session->credentials = copies;
    return XQ_SUCCESS;
}

xq_status xqsip_auth_clt_set_prefs(xqsip_auth_session *session, const xqsip_auth_clt_pref &pref)
{
    if (!session || !session->pool)
        return XQ_EINVAL;
    session->pref = xqsip_auth_clt_pref_dup(session->pool, pref);
    return XQ_SUCCESS;
}

xq_status xqsip_auth_clt_init_req(xqsip_auth_session *session, xqsip_tx_data *request)
{
    XQ_TRY(check_arguments(session, request));
    if (!session->pref.initial_auth)
        return XQ_SUCCESS;
    return xq::catch_no_memory([&] { return announce_users(*session, request); });
}

xq_status xqsip_auth_clt_reinit_req(xqsip_auth_session *session, const xqsip_rx_data *response,
                                    xqsip_tx_data *challenged, xqsip_tx_data **out)
{
    if (!response || !out)
        return XQ_EINVAL;
    XQ_TRY(check_arguments(session, challenged));
    const xqsip_msg *msg = response->msg_info.msg;
    if (msg->type != XQSIP_RESPONSE_MSG)
        return XQSIP_ENOTRESPONSEMSG;
    if (!xqsip_code_is_challenge(msg->status.code))
        return XQSIP_EINVALIDSTATUS;

    // Stays false if answering fails, even when an earlier round had set it.
    challenged->auth_retry = false;
    // While the Request-URI is still the one that went out, which is what the digest must cover.
    XQ_TRY(xq::catch_no_memory([&] { return answer_challenges(session, challenged, msg); }));

    xqsip::prepare_resend(challenged);
    challenged->auth_retry = true;
    *out = xqsip::share(challenged).release();
    return XQ_SUCCESS;
}
