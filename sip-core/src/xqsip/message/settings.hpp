// The process-wide settings of the SIP libraries. They have no lock: change them before messages flow.
#pragma once

#include <chrono>

struct xqsip_settings {
    /// From and To URIs print their port, which RFC 3261 19.1.1 does not allow.
    bool allow_port_in_fromto_hdr = false;
    /// Replaces may name an early session that the peer started.
    bool accept_replace_in_early_state = false;
    /// A "#" in a URI's user part is printed as it is.
    bool unescaped_hash_in_user = false;
    /// Our Via carries no rport (RFC 3581).
    bool disable_rport = false;
    /// A large request stays on UDP (RFC 3261 18.1.1).
    bool disable_tcp_switch = false;
    /// A sips Request-URI does not by itself ask for TLS.
    bool disable_tls_switch = false;
    /// A session takes up the SDP of a later fork's early answer.
    bool follow_early_media_fork = true;
    /// A request on a reliable transport carries "alias" in its Via (RFC 5923).
    bool add_alias_param = true;
    /// A destination's name may be resolved to find the local interface towards it.
    bool resolve_hostname_to_get_interface = false;
    /// A secure dialog's Contact and Record-Route are not checked for sips.
    bool disable_secure_dlg_check = false;

    unsigned max_tsx_count = 32767;

    // The transaction timers (RFC 3261 17).
    std::chrono::milliseconds t1{500};
    std::chrono::milliseconds t2{4000};
    std::chrono::milliseconds t4{5000};
    std::chrono::milliseconds td{32000};

    /// A registration client looks for its own Contact in the registrar's answer.
    bool contact_check = true;
    /// A registration client marks its Contact with a unique parameter.
    bool add_xuid_param = false;

    /// Headers print their compact names.
    bool use_compact_form = false;
};

inline xqsip_settings &xqsip_cfg()
{
    static constinit xqsip_settings settings;
    return settings;
}
