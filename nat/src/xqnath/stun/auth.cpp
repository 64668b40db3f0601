/*
 * Authenticates STUN messages by MESSAGE-INTEGRITY and builds the error responses that tell a
 * client how to try again. For a request, the expected realm and nonce are learnt first, from a
 * static credential or a callback; then come the checks for required attributes, the key lookup,
 * the realm and nonce checks, and last the digest. These steps share one credential record, which
 * ends up holding the key and also supplies the realm and nonce of a challenge. A response needs
 * just the digest check, with a key that the caller already has.
 */
#include <xqnath/stun/auth.hpp>

#include <xq/log.hpp>
#include <xqlib-util/md5.hpp>
#include <xqnath/stun/wire.hpp>

#include <optional>

using xqnath::find_attr;

namespace {

constexpr const char *sender = "stun_auth";

/// Only fills a challenge whose maker has no nonce to give.
constexpr xq_str default_nonce = "msowkx";

// Strips at most one quote from each end, each on its own. A text that is a lone quote is empty
// after the first step, so the second finds nothing to remove.
xq_str without_quotes(xq_str text)
{
    if (text.view().starts_with('"'))
        text = text.substr(1);
    if (text.view().ends_with('"'))
        text = text.substr(0, text.size() - 1);
    return text;
}

// Null tells a missing attribute from one with an empty text. The pointer leads into the message's
// own record.
const xq_str *find_text(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    const auto *attr = find_attr<xq_stun_string_attr>(msg, type);
    return attr ? &attr->value : nullptr;
}

const xq_stun_msgint_attr *find_integrity(const xq_stun_msg &msg)
{
    return find_attr<xq_stun_msgint_attr>(msg, XQ_STUN_ATTR_MESSAGE_INTEGRITY);
}

/// Takes as long for a near miss as for any other, so that timing tells a forger nothing.
bool same_digest(xq::bytes a, xq::bytes b)
{
    unsigned difference = 0;
    // Runs to the end of `a` whatever it finds, so `b` must be at least as long.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

bool integrity_holds(xq::bytes packet, const xq_stun_msg &msg, const xq_stun_msgint_attr &integrity, xq_str key)
{
    std::size_t signed_size = XQ_STUN_HEADER_SIZE;
    // Adds up header and padded value of each attribute before the integrity one; a USERNAME of 9
    // bytes as the sole one gives 20 + 4 + 12 = 36 signed bytes. `integrity` must be a record of
    // this very message, or the loop would run past the attributes.
    for (std::size_t i = 0; msg.attrs[i] != &integrity; ++i)
        signed_size += XQ_STUN_ATTR_HEADER_SIZE + xqnath::padded(msg.attrs[i]->length);
    // The size test guards `first`, since the sum comes from the decoded message and not from the
    // packet.
    return signed_size <= packet.size() &&
           same_digest(integrity.hmac, xqnath::message_integrity(packet.first(signed_size), key));
}

/// Why a request is not authentic.
struct refusal {
    int code;
    xq_str reason = {};
};

/// The checks of RFC 5389, 10.1.2 and 10.2.2, on one request.
struct request_authenticator {
    const xq_stun_msg &msg;
    const xq_stun_auth_cred &cred;
    xq_pool *pool;
    xq_stun_req_cred_info &info;

    // These three are initialised from `msg` and must stay declared after it. Each is null if the
    // request lacks the attribute.
    const xq_str *username = find_text(msg, XQ_STUN_ATTR_USERNAME);
    const xq_str *realm = find_text(msg, XQ_STUN_ATTR_REALM);
    const xq_str *nonce = find_text(msg, XQ_STUN_ATTR_NONCE);

    bool is_static() const { return cred.type == XQ_STUN_AUTH_CRED_STATIC; }
    // Judged by the realm that the server expects, not by the one sent, so it means nothing until
    // `learn_expectations` has run.
    bool is_long_term() const { return !info.realm.empty(); }
    xq_str sent_realm() const { return realm ? *realm : xq_str{}; }

    /// Puts the realm and nonce that requests must carry into `info`.
    xq_status learn_expectations()
    {
        if (is_static()) {
            // The static texts are shared, not copied into the pool, so `info` relies on the
            // credential's texts staying alive.
            info.realm = cred.static_cred.realm;
            info.nonce = cred.static_cred.nonce;
            return XQ_SUCCESS;
        }
        return cred.dynamic_cred.get_auth(cred.dynamic_cred.user_data, pool, &info.realm, &info.nonce);
    }

    std::optional<refusal> check(xq::bytes packet)
    {
        // The order matters: later steps dereference `username` and `realm` without a test, and
        // the digest needs the key that the lookup puts into `info`.
        const xq_stun_msgint_attr *integrity = find_integrity(msg);
        // A long-term client may not know the realm yet. The 401 leads to a challenge that tells
        // it, while a short-term client has nothing to learn and gets 400.
        if (!integrity)
            return refusal{is_long_term() ? XQ_STUN_SC_UNAUTHORIZED : XQ_STUN_SC_BAD_REQUEST};
        if (!username)
            return refusal{XQ_STUN_SC_BAD_REQUEST, "Missing USERNAME"};
        if (is_long_term() && !realm)
            return refusal{XQ_STUN_SC_BAD_REQUEST, "Missing REALM"};
        if (!(is_static() ? find_static_key() : find_dynamic_key()))
            return refusal{XQ_STUN_SC_UNAUTHORIZED};
        if (const auto refused = check_realm_and_nonce())
            return refused;
        if (!integrity_holds(packet, msg, *integrity, info.key))
            return refusal{XQ_STUN_SC_UNAUTHORIZED, "MESSAGE-INTEGRITY mismatch"};
        return std::nullopt;
    }

    bool find_static_key()
    {
        const xq_stun_static_cred &user = cred.static_cred;
        if (*username != user.username)
            return false;
        info.username = user.username;
        info.key = xq_stun_create_key(pool, info.realm, user.username, user.data_type, user.data);
        return true;
    }

    bool find_dynamic_key()
    {
        const xq_stun_dynamic_cred &users = cred.dynamic_cred;
        xq_stun_passwd_type data_type = XQ_STUN_PASSWD_PLAIN;
        xq_str data;
        if (users.get_password(msg, users.user_data, sent_realm(), *username, pool, &data_type, &data) != XQ_SUCCESS)
            return false;
        info.username = *username;
        // Uses the realm as the request spells it, whereas the static lookup uses the configured
        // one. Without a realm in the request the data itself becomes the key.
        info.key = xq_stun_create_key(pool, sent_realm(), *username, data_type, data);
        return true;
    }

    std::optional<refusal> check_realm_and_nonce() const
    {
        if (is_long_term()) {
            // A missing nonce counts against the request just when one is expected.
            if (!nonce && !info.nonce.empty())
                return refusal{XQ_STUN_SC_BAD_REQUEST, "Missing NONCE"};
            // Realms are compared without regard to case.
            if (!xq::iequals(*realm, info.realm))
                return refusal{XQ_STUN_SC_UNAUTHORIZED, "Invalid REALM"};
        } else if (!realm && !info.nonce.empty()) {
            return refusal{XQ_STUN_SC_UNAUTHORIZED, "NONCE required"};
        }
        // A nonce that was sent is checked even if none was expected.
        if (nonce && !nonce_is_fresh())
            return refusal{XQ_STUN_SC_STALE_NONCE};
        return std::nullopt;
    }

    // Dereferences `nonce`, and `username` for the callback, so it may be called only once both
    // are known to be present.
    bool nonce_is_fresh() const
    {
        if (is_static())
            return info.nonce.empty() || *nonce == info.nonce;
        const xq_stun_dynamic_cred &users = cred.dynamic_cred;
        return !users.verify_nonce || users.verify_nonce(msg, users.user_data, sent_realm(), *username, *nonce);
    }
};

} // namespace

void xq_stun_auth_cred_dup(xq_pool *pool, xq_stun_auth_cred *out, const xq_stun_auth_cred &cred)
{
    *out = cred;
    // The plain assignment shared the texts; these four now get copies of their own. The callbacks
    // and `user_data` of the dynamic part remain the same pointers, so what `user_data` points to
    // must outlive the copy.
    xq_stun_static_cred &copy = out->static_cred;
    for (xq_str *text : {&copy.realm, &copy.username, &copy.data, &copy.nonce})
        *text = xq_str_dup(pool, *text);
}

void xq_stun_req_cred_info_dup(xq_pool *pool, xq_stun_req_cred_info *out, const xq_stun_req_cred_info &info)
{
    *out = info;
    for (xq_str *text : {&out->realm, &out->username, &out->nonce, &out->key})
        *text = xq_str_dup(pool, *text);
}

xq_md5_digest xq_stun_calc_md5_key(xq_str realm, xq_str username, xq_str password)
{
    xq_md5_context md5;
    xq_md5_init(&md5);
    // Hashes user name, realm and password joined by colons. Quotes in the password stay: "bob" in
    // quotes, realm home and password x"y" hash as bob:home:x"y".
    for (const xq_str part : {without_quotes(username), xq_str{":"}, without_quotes(realm), xq_str{":"}, password})
        xq_md5_update(&md5, xq::as_bytes(part));
    return xq_md5_final(&md5);
}

xq_str xq_stun_create_key(xq_pool *pool, xq_str realm, xq_str username, xq_stun_passwd_type data_type, xq_str data)
{
    // An empty realm means short-term use, where the password is the key; hashed data is a
    // finished key already.
    if (realm.empty() || data_type != XQ_STUN_PASSWD_PLAIN)
        return xq_str_dup(pool, data);
    // The digest is a temporary that lives until the end of this statement, so it has to be copied
    // here. The key is 16 raw bytes, not printable text.
    return xq_str_dup(pool, xq::as_str(xq_stun_calc_md5_key(realm, username, data)));
}

bool xq_stun_auth_valid_for_msg(const xq_stun_msg &msg)
{
    if (!msg.is_error_response())
        return !msg.is_indication();

    const xq_stun_errcode_attr *error = xqnath::find_error_code(msg);
    // Without a code there is no ground for an exception, so integrity is required.
    if (!error) {
        XQ_LOG(4, sender, "STUN error code attribute not present in error response");
        return true;
    }
    // A server can send these four before it has a key to sign with. A 438 may thus come unsigned,
    // but a 487 may not.
    return error->code != XQ_STUN_SC_BAD_REQUEST && error->code != XQ_STUN_SC_UNAUTHORIZED &&
           error->code != XQ_STUN_SC_UNKNOWN_ATTRIBUTE && error->code != XQ_STUN_SC_STALE_NONCE;
}

xq_status xq_stun_authenticate_request(xq::bytes packet, const xq_stun_msg &msg, const xq_stun_auth_cred &cred,
                                       xq_pool *pool, xq_stun_req_cred_info *info, xq_stun_msg **challenge)
{
    if (packet.empty() || !pool)
        return XQ_EINVAL;
    // Cleared before anything else can fail, so that a caller who finds it null has no answer to
    // send.
    if (challenge)
        *challenge = nullptr;

    // Gives the checks a place to work in when the caller does not want the credentials.
    xq_stun_req_cred_info unwanted;
    xq_stun_req_cred_info &found = info ? *info : unwanted;
    found = {};

    request_authenticator authenticator{msg, cred, pool, found};
    // If the callback fails, its status is returned and no challenge is made.
    XQ_TRY(authenticator.learn_expectations());
    const std::optional<refusal> refused = authenticator.check(packet);
    if (!refused)
        return XQ_SUCCESS;

    // Indications are refused without an answer. If building the challenge fails, that status is
    // returned in place of the refusal.
    if (challenge && msg.is_request())
        XQ_TRY(xq_stun_auth_create_challenge(pool, msg, refused->code, refused->reason, found.realm, found.nonce,
                                             challenge));
    return xq_status_from_stun_code(refused->code);
}

xq_status xq_stun_authenticate_response(xq::bytes packet, const xq_stun_msg &msg, xq_str key)
{
    if (packet.empty())
        return XQ_EINVAL;
    const xq_stun_msgint_attr *integrity = find_integrity(msg);
    // A response without MESSAGE-INTEGRITY is refused just like one with a wrong digest.
    const bool authentic = integrity && integrity_holds(packet, msg, *integrity, key);
    return authentic ? XQ_SUCCESS : xq_status_from_stun_code(XQ_STUN_SC_UNAUTHORIZED);
}

xq_status xq_stun_auth_create_challenge(xq_pool *pool, const xq_stun_msg &request, int error_code, xq_str reason,
                                        xq_str realm, xq_str nonce, xq_stun_msg **out)
{
    XQ_TRY(xq_stun_msg_create_response(pool, request, error_code, reason, out));
    // A malformed request is not a matter of credentials, so its answer carries neither realm nor
    // nonce.
    if (error_code == XQ_STUN_SC_BAD_REQUEST)
        return XQ_SUCCESS;

    // With a realm, both attributes go out, the default filling in for an empty nonce. Without
    // one, a nonce is added just if the caller gave it.
    if (!realm.empty()) {
        XQ_TRY(xq_stun_msg_add_string_attr(pool, *out, XQ_STUN_ATTR_REALM, realm));
        if (nonce.empty())
            nonce = default_nonce;
    }
    return nonce.empty() ? XQ_SUCCESS : xq_stun_msg_add_string_attr(pool, *out, XQ_STUN_ATTR_NONCE, nonce);
}
