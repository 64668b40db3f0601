#include <xqsua/account/profile.hpp>

#include <xqsua/core/library.hpp>
#include <xqsua/core/transport.hpp>
#include <xqsua/core/uri.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

xq_status parse_id(account_profile &profile)
{
    const xqsip_uri *uri = xqsip_parse_uri(profile.pool, profile.cfg.id, XQSIP_PARSE_URI_AS_NAMEADDR);
    const xqsip_name_addr *address = xqsip_uri_as_name_addr(uri);
    if (!address)
        return xqsua_perror(sender, "Invalid local URI", XQSIP_EINVALIDURI);

    profile.display_name = address->display;
    profile.is_secure = xqsip_uri_is_sips(uri);
    if (const xqsip_sip_uri *sip_uri = xqsip_uri_as_sip(uri)) {
        profile.user = sip_uri->user;
        profile.domain = sip_uri->host;
    } else if (xq::iequals(xqsip_uri_get_scheme(uri), "tel")) {
        profile.user = static_cast<const xqsip_tel_uri *>(address->uri)->number;
    }
    return XQ_SUCCESS;
}

xq_status parse_registrar(account_profile &profile)
{
    xqsua_acc_config &cfg = profile.cfg;
    if (cfg.reg_uri.empty())
        return XQ_SUCCESS;

    const xqsip_uri *uri = xqsip_parse_uri(profile.pool, cfg.reg_uri);
    if (!uri)
        return xqsua_perror(sender, "Invalid registrar URI", XQSIP_EINVALIDURI);
    const xqsip_sip_uri *sip_uri = xqsip_uri_as_sip(uri);
    if (!sip_uri)
        return xqsua_perror(sender, "Invalid registar URI", XQSIP_EINVALIDSCHEME);

    profile.server_port = sip_uri->port;
    if (cfg.reg_timeout.count() <= 0)
        cfg.reg_timeout = XQSUA_REG_INTERVAL;
    if (cfg.reg_delay_before_refresh.count() <= 0)
        cfg.reg_delay_before_refresh = XQSUA_REG_DELAY_BEFORE_REFRESH;
    return XQ_SUCCESS;
}

xq_status parse_proxies(account_profile &profile)
{
    for (xq_str &proxy : profile.cfg.proxies) {
        XQ_TRY(normalize_route_uri(profile.pool, proxy));
        if (!parse_routes(profile.pool, proxy, profile.proxy_routes))
            return xqsua_perror(sender, "Invalid URI in account route set", XQ_EINVAL);
    }
    return XQ_SUCCESS;
}

void inherit_from_library(account_profile &profile)
{
    xqsua_acc_config &cfg = profile.cfg;
    if (cfg.ice_config_use == XQSUA_CONFIG_USE_DEFAULT)
        cfg.ice = library().media_config.ice;
    if (cfg.turn_config_use == XQSUA_CONFIG_USE_DEFAULT)
        cfg.turn = library().media_config.turn;

    profile.credentials = cfg.credentials;
    for (const xqsip_cred_info &credential : library().config.credentials)
        profile.credentials.push_back(credential);
}

bool uses_stun(xqsua_stun_use use)
{
    return use == XQSUA_STUN_USE_DEFAULT && !library().config.stun_servers.empty();
}

} // namespace

void destroy_profile(account_profile *profile)
{
    xq_pool_release(profile->pool);
}

xq_status create_profile(const xqsua_acc_config &config, owned_profile *out)
{
    if (config.transport_id != XQSUA_INVALID_ID && !find_transport(config.transport_id))
        return XQ_EINVAL;

    xq::owned_pool pool{xqsua_pool_create("acc%p", sizeof(account_profile) + 1024, 512)};
    if (!pool)
        return XQ_ENOMEM;

    auto *profile = xq::pool_new<account_profile>(pool.get());
    profile->pool = pool.get();
    xqsua_acc_config_dup(pool.get(), &profile->cfg, config);
    XQ_TRY(parse_proxies(*profile));
    XQ_TRY(parse_id(*profile));
    XQ_TRY(parse_registrar(*profile));
    inherit_from_library(*profile);

    pool.release();
    out->reset(profile);
    return XQ_SUCCESS;
}

bool uses_stun_for_sip(const xqsua_acc_config &config)
{
    return uses_stun(config.sip_stun_use);
}

bool uses_stun_for_media(const xqsua_acc_config &config)
{
    return uses_stun(config.media_stun_use);
}

} // namespace xqsua
