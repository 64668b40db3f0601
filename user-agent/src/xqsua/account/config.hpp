// The settings of one account. Adding and modifying copy them, texts and headers included.
#pragma once

#include <xqsip-simple/publication.hpp>
#include <xqsip/auth/client_session.hpp>
#include <xqsua/core/config.hpp>
#include <xqsua/core/media_config.hpp>
#include <xqsua/core/transport_config.hpp>

inline constexpr std::size_t XQSUA_ACC_MAX_PROXIES = 8;

inline constexpr std::chrono::seconds XQSUA_REG_INTERVAL{300};
inline constexpr std::chrono::seconds XQSUA_REG_DELAY_BEFORE_REFRESH{5};
inline constexpr std::chrono::seconds XQSUA_REG_RETRY_INTERVAL{300};

/// Whether the Contact follows the address at which the registrar sees us.
enum xqsua_contact_rewrite {
    XQSUA_CONTACT_REWRITE_NEVER,
    /// Unless that address is a private one that only a device on the way can have put there.
    XQSUA_CONTACT_REWRITE_PUBLIC,
    XQSUA_CONTACT_REWRITE_ALWAYS,
};

enum xqsua_contact_rewrite_method : unsigned {
    /// Unregisters the old Contact, then registers the new one.
    XQSUA_CONTACT_REWRITE_UNREGISTER = 1,
    /// Replaces the one by the other in one REGISTER.
    XQSUA_CONTACT_REWRITE_REPLACE = 2,
    /// Learns from a failure response too, so that the answer to a challenge has the new Contact already.
    XQSUA_CONTACT_REWRITE_ON_FAILURE = 4,
};

enum xqsua_reg_proxy_use : unsigned {
    XQSUA_REG_USE_OUTBOUND_PROXY = 1,
    XQSUA_REG_USE_ACC_PROXY = 2,
};

enum xqsua_stun_use {
    /// The library's STUN server, if it has one.
    XQSUA_STUN_USE_DEFAULT,
    XQSUA_STUN_USE_DISABLED,
};

/// Whose ICE or TURN settings an account has.
enum xqsua_config_use {
    /// The media configuration's.
    XQSUA_CONFIG_USE_DEFAULT,
    XQSUA_CONFIG_USE_CUSTOM,
};

enum xqsua_call_hold_type {
    /// With direction attributes.
    XQSUA_CALL_HOLD_TYPE_RFC3264,
    /// With the connection address 0.0.0.0.
    XQSUA_CALL_HOLD_TYPE_RFC2543,
};

/// Only kept for the application: the library has no video.
struct xqsua_video_config {
    bool show_incoming = false;
    bool transmit_outgoing = false;
    unsigned window_flags = 0;
    int capture_device = -1;
    int render_device = -2;
    int rate_control_method = 0;
    unsigned rate_control_bandwidth = 0;
};

/// A plain copy has empty header lists: use xqsua_acc_config_dup.
struct xqsua_acc_config : xqsua_session_policy {
    void *user_data = nullptr;
    /// Where several accounts fit a request, the highest wins.
    int priority = 0;

    /// The address of record, with or without a display name.
    xq_str id;
    /// The registrar; empty for an account that does not register.
    xq_str reg_uri;
    /// The account's Route headers, after the outbound proxies.
    xq::fixed_vector<xq_str, XQSUA_ACC_MAX_PROXIES> proxies;
    xqsua_credentials credentials;
    xqsip_auth_clt_pref auth_pref;
    /// Pins all that the account sends to one transport.
    xqsua_transport_id transport_id = XQSUA_INVALID_ID;

    /// Takes the place of the generated Contact.
    xq_str force_contact;
    // With their ";", behind and inside the generated Contact's angle brackets.
    xq_str contact_params;
    xq_str contact_uri_params;
    /// Over TCP, names the local address of the connection instead of the listener's.
    bool contact_use_src_port = true;

    bool register_on_acc_add = true;
    /// Added to every REGISTER.
    xqsip_hdr_list reg_headers;
    // For these two, zero means the default.
    std::chrono::seconds reg_timeout = XQSUA_REG_INTERVAL;
    std::chrono::seconds reg_delay_before_refresh = XQSUA_REG_DELAY_BEFORE_REFRESH;
    /// How long destroying the library waits for the registrar.
    std::chrono::milliseconds unreg_timeout{4000};
    /// Of xqsua_reg_proxy_use.
    unsigned reg_use_proxy = XQSUA_REG_USE_OUTBOUND_PROXY | XQSUA_REG_USE_ACC_PROXY;

    /// Zero for no retry after a failed registration.
    std::chrono::seconds reg_retry_interval = XQSUA_REG_RETRY_INTERVAL;
    std::chrono::seconds reg_first_retry_interval{0};
    /// Each retry falls up to this much earlier or later, so that the clients of a failed server do not return as one.
    std::chrono::seconds reg_retry_random_interval{10};
    /// Hangs up the account's calls when a retry has failed too.
    bool drop_calls_on_reg_fail = false;

    xqsua_contact_rewrite allow_contact_rewrite = XQSUA_CONTACT_REWRITE_PUBLIC;
    /// Of xqsua_contact_rewrite_method.
    unsigned contact_rewrite_method = XQSUA_CONTACT_REWRITE_REPLACE | XQSUA_CONTACT_REWRITE_ON_FAILURE;
    // Whether Via and SDP, too, name the address at which the registrar sees us.
    bool allow_via_rewrite = true;
    bool allow_sdp_nat_rewrite = false;

    /// SIP outbound (RFC 5626), for registrations over TCP.
    bool use_outbound = true;
    /// Empty for one that is made from the host's name.
    xq_str outbound_instance_id;
    /// Empty for "1".
    xq_str outbound_reg_id;

    /// Keeps a NAT's mapping towards a UDP registrar open; zero for never.
    std::chrono::seconds keep_alive_interval{15};
    xq_str keep_alive_data = "\r\n";

    /// Added to the requests that the subscriptions of watchers build.
    xqsip_hdr_list sub_headers;
    /// Subscribes to the message summary once registered.
    bool mwi_enabled = false;
    std::chrono::seconds mwi_expires{3600};
    /// Switched off by the library when the publication ends, which unregistering causes too.
    bool publish_enabled = false;
    xqsip_publishc_opt publish_opt;
    /// How long destroying the library waits for the presence server.
    std::chrono::milliseconds unpublish_max_wait{2000};
    /// Empty for a generated one.
    xq_str pidf_tuple_id;

    /// When an answer has several codecs, offers the first one alone.
    bool lock_codec = true;
    xqsua_call_hold_type call_hold_type = XQSUA_CALL_HOLD_TYPE_RFC3264;
    xqsua_video_config video;

    xqsua_transport_config rtp_config;
    bool use_ipv6_media = false;
    xqsua_stun_use sip_stun_use = XQSUA_STUN_USE_DEFAULT;
    xqsua_stun_use media_stun_use = XQSUA_STUN_USE_DEFAULT;
    xqsua_config_use ice_config_use = XQSUA_CONFIG_USE_DEFAULT;
    xqsua_ice_config ice;
    xqsua_config_use turn_config_use = XQSUA_CONFIG_USE_DEFAULT;
    xqsua_turn_config turn;
};

/// The session policy is the library's: before init, its defaults.
void xqsua_acc_config_default(xqsua_acc_config *config);
/// A copy whose texts and headers lie in the pool.
void xqsua_acc_config_dup(xq_pool *pool, xqsua_acc_config *copy, const xqsua_acc_config &source);
