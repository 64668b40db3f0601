/*
 * Reads the Service-Route headers of a response into one list, checks it as a whole and only then
 * hands it to set_service_routes, which rebuilds the account's route set. Since the checks come
 * before the first change, a bad header leaves the earlier routes in force.
 */
#include <xqsua/account/service_route.hpp>

#include <xq/log.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/uri.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

bool parse_service_routes(xq_pool *pool, const xqsip_msg &response, xqsip_hdr_list &routes)
{
    // The header is found by its name among the generic ones, in any letter case, and several of
    // them add to the same list.
    for (const auto &header : xqsip::headers_of<xqsip_generic_string_hdr>{response.headers, XQSIP_H_OTHER}) {
        if (xq::iequals(header.name, "Service-Route") && !parse_routes(pool, header.value, routes)) {
            XQ_LOG(1, sender, "Error parsing Service-Route header");
            return false;
        }
    }
    return true;
}

bool are_usable(xq_pool *pool, const xqsip_hdr_list &routes)
{
    for (const auto &route : xqsip::headers_of<xqsip_routing_hdr>{routes, XQSIP_H_ROUTE}) {
        if (!xqsip_uri_as_sip(&route.name_addr)) {
            const xq_str uri = print_uri(pool, XQSIP_URI_IN_ROUTING_HDR, &route.name_addr);
            XQ_LOG(1, sender, "Error: non SIP URI in Service-Route: %.*s", XQ_STR_ARG(uri));
            return false;
        }
    }
    if (routes.size() > XQSUA_ACC_MAX_PROXIES) {
        XQ_LOG(1, sender, "Error: too many Service-Route headers");
        return false;
    }
    return true;
}

} // namespace

void update_service_route(xqsua_acc &account, const xqsip_rx_data *response)
{
    // The list is parsed into the response's pool; set_service_routes clones it into one of the
    // account's.
    xq_pool *pool = response->tp_info.pool;
    xqsip_hdr_list routes;
    if (!parse_service_routes(pool, *response->msg_info.msg, routes) || routes.empty() || !are_usable(pool, routes))
        return;

    set_service_routes(account, routes);
    XQ_LOG(4, sender, "Service-Route updated for acc %d with %d URI(s)", account.index,
           static_cast<int>(routes.size()));
}

} // namespace xqsua
