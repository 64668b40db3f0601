// An account's settings, checked and parsed. A profile is built whole before anything is changed, so that settings
// which are refused leave no trace.
#pragma once

#include <xqsua/account/config.hpp>

namespace xqsua {

inline constexpr const char *account_sender = "xqsua_acc";

/// Lies in its own pool, with all that it points to.
struct account_profile {
    xq_pool *pool = nullptr;
    xqsua_acc_config cfg;

    // From the id. The domain is empty for a scheme other than sip and sips.
    xq_str display_name;
    /// Without escapes.
    xq_str user;
    xq_str domain;
    bool is_secure = false;
    /// The registrar's; 0 when it names none.
    int server_port = 0;

    /// The account's own proxies as Route headers.
    xqsip_hdr_list proxy_routes;
    /// The account's own, then the library's as far as there is room.
    xqsua_credentials credentials;
};

void destroy_profile(account_profile *profile);

using owned_profile = xq::owned<account_profile, destroy_profile>;

/// Failures are logged.
[[nodiscard]] xq_status create_profile(const xqsua_acc_config &config, owned_profile *out);

/// Whether requests name the address that STUN has found rather than that of an interface.
bool uses_stun_for_sip(const xqsua_acc_config &config);
bool uses_stun_for_media(const xqsua_acc_config &config);

} // namespace xqsua
