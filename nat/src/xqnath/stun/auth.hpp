// STUN credentials and authentication (RFC 5389, section 10): short-term as in ICE, and long-term as in TURN.
#pragma once

#include <xq/bytes.hpp>
#include <xq/status.hpp>

#include <array>

struct xq_stun_msg;

enum xq_stun_auth_type {
    XQ_STUN_AUTH_NONE,
    XQ_STUN_AUTH_SHORT_TERM,
    XQ_STUN_AUTH_LONG_TERM,
};

enum xq_stun_auth_cred_type {
    XQ_STUN_AUTH_CRED_STATIC,
    XQ_STUN_AUTH_CRED_DYNAMIC,
};

enum xq_stun_passwd_type {
    XQ_STUN_PASSWD_PLAIN,
    /// The data is the key itself.
    XQ_STUN_PASSWD_HASHED,
};

struct xq_stun_static_cred {
    /// Empty for short-term use. A client uses the server's realm instead, once a challenge has told it.
    xq_str realm;
    xq_str username;
    xq_stun_passwd_type data_type = XQ_STUN_PASSWD_PLAIN;
    /// The password or the key.
    xq_str data;
    /// What a server expects; empty for any.
    xq_str nonce;
};

/// Texts that the callbacks give out must last as long as the pool that they are handed. A realm that a message lacks
/// is passed as empty.
struct xq_stun_dynamic_cred {
    void *user_data = nullptr;
    /// What a server asks of requests.
    xq_status (*get_auth)(void *user_data, xq_pool *pool, xq_str *realm, xq_str *nonce) = nullptr;
    /// What to sign an outgoing message with.
    xq_status (*get_cred)(const xq_stun_msg &msg, void *user_data, xq_pool *pool, xq_stun_static_cred *out) = nullptr;
    /// Any failure means that the user is unknown.
    xq_status (*get_password)(const xq_stun_msg &msg, void *user_data, xq_str realm, xq_str username, xq_pool *pool,
                              xq_stun_passwd_type *data_type, xq_str *data) = nullptr;
    /// May be null, to accept every nonce.
    bool (*verify_nonce)(const xq_stun_msg &msg, void *user_data, xq_str realm, xq_str username,
                         xq_str nonce) = nullptr;
};

struct xq_stun_auth_cred {
    /// Which of the other two members counts.
    xq_stun_auth_cred_type type = XQ_STUN_AUTH_CRED_STATIC;
    xq_stun_static_cred static_cred;
    xq_stun_dynamic_cred dynamic_cred;
};

/// What one request was, or is to be, authenticated with.
struct xq_stun_req_cred_info {
    xq_str realm;
    xq_str username;
    xq_str nonce;
    xq_str key;
};

// Copies whose texts lie in the pool.
void xq_stun_auth_cred_dup(xq_pool *pool, xq_stun_auth_cred *out, const xq_stun_auth_cred &cred);
void xq_stun_req_cred_info_dup(xq_pool *pool, xq_stun_req_cred_info *out, const xq_stun_req_cred_info &info);

/// The long-term key. Double quotes around the realm and the user name do not count.
std::array<std::uint8_t, 16> xq_stun_calc_md5_key(xq_str realm, xq_str username, xq_str password);

/// The key of MESSAGE-INTEGRITY, in the pool: the long-term key for a plain password with a realm, else the data
/// itself.
[[nodiscard]] xq_str xq_stun_create_key(xq_pool *pool, xq_str realm, xq_str username, xq_stun_passwd_type data_type,
                                        xq_str data);

/// Whether the message must carry MESSAGE-INTEGRITY. Indications need none, nor do the errors that a server sends
/// before it knows the key.
bool xq_stun_auth_valid_for_msg(const xq_stun_msg &msg);

/// Checks a message against the packet that it was decoded from. A refusal is the status of a STUN error code, and for
/// a request `*challenge` is then the answer to send back. `info` and `challenge` may be null.
[[nodiscard]] xq_status xq_stun_authenticate_request(xq::bytes packet, const xq_stun_msg &msg,
                                                     const xq_stun_auth_cred &cred, xq_pool *pool,
                                                     xq_stun_req_cred_info *info, xq_stun_msg **challenge);

[[nodiscard]] xq_status xq_stun_authenticate_response(xq::bytes packet, const xq_stun_msg &msg, xq_str key);

/// The error response to a request that failed authentication. Reason, realm and nonce may be empty.
[[nodiscard]] xq_status xq_stun_auth_create_challenge(xq_pool *pool, const xq_stun_msg &request, int error_code,
                                                      xq_str reason, xq_str realm, xq_str nonce, xq_stun_msg **out);
