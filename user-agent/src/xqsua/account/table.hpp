// The account records. Everything here is used under the library's lock, and a pointer into a profile must not outlast
// that hold or a call to the application, since modifying the account replaces its profile.
#pragma once

#include <xqsua/account/account.hpp>
#include <xqsua/account/profile.hpp>

#include <string>

namespace xqsua {

/// Where the registrar sees us.
struct seen_address {
    /// For Via: empty until it is known, and valid for requests through that transport only, which is never read.
    std::string via_host;
    int via_port = 0;
    const xqsip_transport *via_transport = nullptr;
    /// For SDP: empty unless it is known and the account allows that.
    std::string sdp_host;
};

/// SIP outbound (RFC 5626) for the present registration client.
enum class outbound_status { unknown, requested, active, not_applicable };

struct registration_state {
    /// Null while the account is neither registered nor trying to be.
    xqsip_regc *client = nullptr;
    /// What the client registers, without the parameters of SIP outbound.
    std::string contact;
    outbound_status outbound = outbound_status::unknown;
    /// The client's requests have a Supported header that says so.
    bool announces_outbound = false;
    /// The Contact has been rewritten since the last result was reported.
    bool contact_rewritten = false;

    /// The last request was to register, not to unregister.
    bool wanted = false;
    /// Of the last REGISTER; never read.
    const xqsip_transport *transport = nullptr;
    xq_status last_error = XQ_SUCCESS;
    /// 0 before the first result.
    int last_code = 0;
    /// Since the last success.
    unsigned retry_count = 0;
};

struct keep_alive_state {
    xq_timer_entry timer;
    /// With a reference; null while nothing is kept alive.
    xqsip_transport *transport = nullptr;
    xq_sockaddr destination;
};

} // namespace xqsua

struct xqsua_acc {
    xqsua_acc_id index = XQSUA_INVALID_ID;
    bool valid = false;
    /// It outlives the account's deletion, for the calls that go on, until the slot is used again.
    xqsua::account_profile *profile = nullptr;

    /// The outbound proxies, the account's own, and then the registrar's Service-Route.
    xq_pool *route_pool = nullptr;
    xqsip_hdr_list route_set;

    xqsua::registration_state registration;
    xq_timer_entry retry_timer;
    xqsua::keep_alive_state keep_alive;
    xqsua::seen_address seen;

    bool online = false;
    xqsua_rpid rpid;
    /// For the account's next call; 0 before the first.
    unsigned next_rtp_port = 0;

    /// With the ICE and TURN settings in force, whoever's they are.
    const xqsua_acc_config &cfg() const { return profile->cfg; }

    /// What Via names in place of a local address; without a host unless that is known and allowed.
    xqsip_host_port via() const
    {
        return cfg().allow_via_rewrite ? xqsip_host_port{seen.via_host, seen.via_port} : xqsip_host_port{};
    }
};

namespace xqsua {

/// Null unless the id is a valid account's.
xqsua_acc *find_account(xqsua_acc_id id);

/// The slot of an account that is or was valid, as that of a running call.
xqsua_acc &account_slot(xqsua_acc_id id);

/// For an interface function: XQ_EINVAL for an id outside the table, XQ_EINVALIDOP for an empty slot.
[[nodiscard]] xq_status check_account(xqsua_acc_id id);

using account_ids = xq::fixed_vector<xqsua_acc_id, XQSUA_MAX_ACC>;

/// The valid accounts by falling priority, and among equals in the order of their arrival.
const account_ids &accounts_by_priority();

/// Visits the valid accounts by rising id. The visitor may add and delete accounts.
template <class Visit>
void for_each_account(Visit &&visit)
{
    for (xqsua_acc_id id = 0; in_range(id, XQSUA_MAX_ACC); ++id)
        if (xqsua_acc *account = find_account(id))
            visit(*account);
}

/// Makes a valid account of the profile, in the first free slot; there must be one.
xqsua_acc &enter_account(owned_profile profile);
/// Gives the account a new profile, and with it perhaps a new rank.
void replace_profile(xqsua_acc &account, owned_profile profile);
void remove_account(xqsua_acc &account);

/// Rebuilds the route set from the outbound proxies, the account's own and these.
void set_service_routes(xqsua_acc &account, const xqsip_hdr_list &service_routes);

/// Frees every slot. Their timers are off the heap, or it is gone.
void destroy_accounts();

} // namespace xqsua
