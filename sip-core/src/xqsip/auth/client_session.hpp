// Answers 401 and 407 challenges (RFC 3261 22). A session lies in its owner, allocates from the owner's pool and is
// used under the owner's lock.
#pragma once

#include <xqsip/auth/credential.hpp>
#include <xqsip/transport/rx_data.hpp>
#include <xqsip/transport/tx_data.hpp>

struct xqsip_cached_challenge;

/// A request fails with the third challenge of one realm that calls its answer stale or brings a new nonce.
inline constexpr unsigned XQSIP_MAX_STALE_COUNT = 3;

struct xqsip_auth_clt_pref {
    /// Every new request names its user in an Authorization header with an empty response.
    bool initial_auth = false;
    /// For those headers.
    xq_str algorithm;
};

struct xqsip_auth_session {
    xq_pool *pool = nullptr;
    xqsip_auth_clt_pref pref;
    std::span<const xqsip_cred_info> credentials;
    /// One for each realm that has asked for qop.
    xq_list<xqsip_cached_challenge> cached_challenges;
};

[[nodiscard]] xqsip_auth_clt_pref xqsip_auth_clt_pref_dup(xq_pool *pool, const xqsip_auth_clt_pref &source);

/// Without credentials.
xq_status xqsip_auth_clt_init(xqsip_auth_session *session, xq_pool *pool);
/// With the source's credentials and nothing else of it.
xq_status xqsip_auth_clt_clone(xq_pool *pool, xqsip_auth_session *session, const xqsip_auth_session &source);

/// Copies them; XQSIP_EAUTHINAKACRED, and no change, when one is for AKA.
xq_status xqsip_auth_clt_set_credentials(xqsip_auth_session *session, std::span<const xqsip_cred_info> credentials);
xq_status xqsip_auth_clt_set_prefs(xqsip_auth_session *session, const xqsip_auth_clt_pref &pref);

/// Adds to a new request what the preferences ask for.
[[nodiscard]] xq_status xqsip_auth_clt_init_req(xqsip_auth_session *session, xqsip_tx_data *request);

/// Answers each realm's challenge in the challenged request itself, and hands that out with one more reference, ready
/// for a new transaction once its CSeq is raised. The stale challenges are counted in the request, so the limit holds
/// even when each retry has a session of its own.
///
/// XQSIP_EFAILEDCREDENTIAL when the same challenge comes again, XQSIP_EAUTHSTALECOUNT, XQSIP_ENOCREDENTIAL,
/// XQSIP_EAUTHNOCHAL, or what is unsupported about a realm's first challenge when it has no other.
[[nodiscard]] xq_status xqsip_auth_clt_reinit_req(xqsip_auth_session *session, const xqsip_rx_data *response,
                                                  xqsip_tx_data *challenged, xqsip_tx_data **out);
