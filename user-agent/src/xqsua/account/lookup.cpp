/*
 * Chooses the account for a request by trying a list of matches from the strictest to the loosest.
 * Incoming requests are matched by the To URI, outgoing ones by the target, and both end at the
 * default account when nothing fits. For incoming requests the application may then replace the
 * choice.
 */
#include <xqsua/account/lookup.hpp>

#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/transport.hpp>

#include <algorithm>

using namespace xqsua;

namespace {

using match = bool (*)(const account_profile &account, const xqsip_sip_uri &uri);

bool same_domain(const account_profile &account, const xqsip_sip_uri &uri)
{
    return xq::iequals(account.domain, uri.host);
}

bool same_domain_and_user(const account_profile &account, const xqsip_sip_uri &uri)
{
    return same_domain(account, uri) && xq::iequals(account.user, uri.user);
}

// Ports are compared as written. A URI without a port has 0, so it does not meet an account whose
// server_port is 5060; same_domain can still catch it in the next round.
bool same_domain_and_port(const account_profile &account, const xqsip_sip_uri &uri)
{
    return same_domain(account, uri) && account.server_port == uri.port;
}

bool same_user_and_transport(const account_profile &account, const xqsip_sip_uri &uri)
{
    if (!xq::iequals(account.user, uri.user))
        return false;

    // An account that is not pinned to an existing transport accepts any, so the user alone
    // decides. For a pinned one, a URI without the parameter counts as UDP.
    const transport_slot *pinned = find_transport(account.cfg.transport_id);
    return !pinned ||
           pinned->type == (uri.transport_param.empty() ? XQSIP_TRANSPORT_UDP
                                                        : xqsip_transport_get_type_from_name(uri.transport_param));
}

/// The first of the matches that any account meets decides, and among those accounts the priority.
xqsua_acc_id best_match(const xqsip_sip_uri *uri, std::initializer_list<match> matches)
{
    const library_guard guard;
    if (uri)
        for (const match meets : matches)
            for (const xqsua_acc_id id : accounts_by_priority())
                if (meets(*account_slot(id).profile, *uri))
                    return id;
    return xqsua_acc_get_default();
}

xqsua_acc_id first_with_proxy()
{
    const library_guard guard;
    // Goes by rising id and does not look at priorities.
    for (xqsua_acc_id id = 0; in_range(id, XQSUA_MAX_ACC); ++id)
        if (const xqsua_acc *account = find_account(id); account && !account->route_set.empty())
            return id;
    return xqsua_acc_get_default();
}

} // namespace

xqsua_acc_id xqsua_acc_find_for_incoming(const xqsip_rx_data *request)
{
    const xqsip_sip_uri *uri = xqsip_uri_as_sip(request->msg_info.to->uri);
    // A To header may carry another scheme, such as tel, while the request URI is still a SIP one.
    if (!uri)
        uri = xqsip_uri_as_sip(request->msg_info.msg->request.uri);

    xqsua_acc_id id = best_match(uri, {same_domain_and_user, same_domain, same_user_and_transport});
    // The callback can write any number into the id, so it is checked afterwards and an invalid
    // one gives way to the default account.
    notify(callbacks().on_acc_find_for_incoming, request, &id);
    return xqsua_acc_is_valid(id) ? id : xqsua_acc_get_default();
}

xqsua_acc_id xqsua_acc_find_for_outgoing(xq_str target)
{
    // A scratch pool for the parsed URI, released on return. The result is only an id, so nothing
    // points into it later.
    const xq::owned_pool pool{xqsua_pool_create("tmpacc10", 512, 512)};
    const xqsip_uri *uri = pool ? xqsip_parse_uri(pool.get(), target) : nullptr;

    // Only a proxy can know where a URI of another scheme leads.
    if (uri && !xqsip_uri_as_sip(uri))
        return first_with_proxy();
    // The user is not compared, as the target names the peer and not the account.
    return best_match(xqsip_uri_as_sip(uri), {same_domain_and_port, same_domain});
}
