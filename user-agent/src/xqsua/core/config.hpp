// The settings of the library as a whole. xqsua_init copies them, texts included.
#pragma once

#include <xqmedia/transport/srtp_crypto.hpp>
#include <xqsip-session/session_timer.hpp>
#include <xqsip/auth/credential.hpp>
#include <xqsua/core/callback.hpp>

inline constexpr unsigned XQSUA_MAX_WORKER_THREADS = 4;
inline constexpr std::size_t XQSUA_MAX_CREDENTIALS = 8;
inline constexpr std::size_t XQSUA_MAX_STUN_SERVERS = 8;

using xqsua_credentials = xq::fixed_vector<xqsip_cred_info, XQSUA_MAX_CREDENTIALS>;

/// Reliable provisional responses (RFC 3262).
enum xqsua_100rel_use {
    /// Only when the peer requires them.
    XQSUA_100REL_OPTIONAL,
    XQSUA_100REL_MANDATORY,
    XQSUA_100REL_WHEN_SUPPORTED,
};

/// Session timers (RFC 4028).
enum xqsua_sip_timer_use {
    XQSUA_SIP_TIMER_INACTIVE,
    XQSUA_SIP_TIMER_OPTIONAL,
    XQSUA_SIP_TIMER_REQUIRED,
    /// Whether or not the peer supports them.
    XQSUA_SIP_TIMER_ALWAYS,
};

/// How well a call's signalling is protected, and with it the SRTP keys in its SDP.
enum xqsua_secure_level {
    XQSUA_SECURE_NONE,
    /// A secure transport to the next hop.
    XQSUA_SECURE_TRANSPORT,
    /// End to end: sips.
    XQSUA_SECURE_END_TO_END,
};

/// What the "X-nat" attribute of our SDP tells of the detected NAT type.
enum xqsua_nat_type_in_sdp {
    XQSUA_NAT_IN_SDP_OFF,
    XQSUA_NAT_IN_SDP_NUMBER,
    XQSUA_NAT_IN_SDP_NUMBER_AND_NAME,
};

/// What each account decides about its calls, with the library's settings as its default.
struct xqsua_session_policy {
    xqsua_100rel_use require_100rel = XQSUA_100REL_OPTIONAL;
    xqsua_sip_timer_use use_timer = XQSUA_SIP_TIMER_OPTIONAL;
    xqsip_timer_setting timer_setting;

    xqmedia_srtp_use use_srtp = XQMEDIA_SRTP_DISABLED;
    /// The least that a call with SRTP must have.
    xqsua_secure_level srtp_secure_signaling = XQSUA_SECURE_TRANSPORT;
    /// Only kept for the application.
    bool srtp_optional_dup_offer = false;
};

struct xqsua_config : xqsua_session_policy {
    /// Cut to XQSUA_MAX_CALLS.
    unsigned max_calls = 4;
    /// Cut to XQSUA_MAX_WORKER_THREADS. With none, the application calls xqsua_handle_events.
    unsigned thread_count = 1;

    /// With none, names are looked up through the system, and SRV records not at all.
    xq::fixed_vector<xq_str, 4> nameservers;
    /// Adds the parameter lr to the URI of every proxy.
    bool force_lr = true;
    /// The first Route headers of every account.
    xq::fixed_vector<xq_str, 4> outbound_proxies;

    /// These two stand in, in this order, for an empty list of STUN servers.
    xq_str stun_domain;
    xq_str stun_host;
    /// Each "host" or "host:port". The first that answers is used.
    xq::fixed_vector<xq_str, XQSUA_MAX_STUN_SERVERS> stun_servers;
    /// When none answers, go on without STUN.
    bool stun_ignore_failure = true;
    /// Asks for the public addresses of SIP and RTP sockets with RFC 5389 requests, not RFC 3489 ones.
    bool stun_use_magic_cookie = false;
    xqsua_nat_type_in_sdp nat_type_in_sdp = XQSUA_NAT_IN_SDP_NUMBER;

    /// Accepts message summaries outside any subscription.
    bool enable_unsolicited_mwi = true;
    /// Every account has them, after its own.
    xqsua_credentials credentials;
    xqsua_callback cb;
    /// Empty for no User-Agent header.
    xq_str user_agent;
    /// Sends BYE to every fork of a call but the first that answered.
    bool hangup_forked_call = true;
};

void xqsua_config_default(xqsua_config *config);
/// A copy whose texts lie in the pool.
void xqsua_config_dup(xq_pool *pool, xqsua_config *copy, const xqsua_config &source);
