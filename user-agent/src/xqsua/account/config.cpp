/*
 * Resets an account's settings to their defaults and copies them so that the copy can outlive its
 * source. Copying starts with a plain assignment, after which the texts, credentials, headers and
 * nested configurations are duplicated into the pool.
 */
#include <xqsua/account/config.hpp>

#include <xqsua/core/library.hpp>

namespace {

// A text setting missing from this table would still point into the source after a dup, so a new
// xq_str member of the struct belongs here too.
constexpr xq_str xqsua_acc_config::*texts[] = {
    &xqsua_acc_config::id,
    &xqsua_acc_config::reg_uri,
    &xqsua_acc_config::force_contact,
    &xqsua_acc_config::contact_params,
    &xqsua_acc_config::contact_uri_params,
    &xqsua_acc_config::outbound_instance_id,
    &xqsua_acc_config::outbound_reg_id,
    &xqsua_acc_config::keep_alive_data,
    &xqsua_acc_config::pidf_tuple_id,
};

} // namespace

void xqsua_acc_config_default(xqsua_acc_config *config)
{
    *config = {};
    // Assigns only the base part, so the account's own defaults from the line above stay.
    static_cast<xqsua_session_policy &>(*config) = xqsua::library().config;
}

void xqsua_acc_config_dup(xq_pool *pool, xqsua_acc_config *copy, const xqsua_acc_config &source)
{
    *copy = source;
    for (const auto text : texts)
        copy->*text = xq_str_dup(pool, source.*text);
    // The assignment above left these pointing at the source's texts; each is replaced in place.
    for (xq_str &proxy : copy->proxies)
        proxy = xq_str_dup(pool, proxy);
    for (xqsip_cred_info &credential : copy->credentials)
        credential = xqsip_cred_info_dup(pool, credential);

    copy->auth_pref = xqsip_auth_clt_pref_dup(pool, source.auth_pref);
    xqsip_hdr_list_clone(pool, copy->reg_headers, source.reg_headers);
    xqsip_hdr_list_clone(pool, copy->sub_headers, source.sub_headers);
    xqsua_transport_config_dup(pool, &copy->rtp_config, source.rtp_config);
    xqsua_turn_config_dup(pool, &copy->turn, source.turn);
}
