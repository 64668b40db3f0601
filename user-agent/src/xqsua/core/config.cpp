/*
 * Fills a configuration with its defaults and makes copies that own their texts.
 */
#include <xqsua/core/config.hpp>

namespace {

void copy_texts(xq_pool *pool, std::span<xq_str> texts)
{
    for (xq_str &text : texts)
        text = xq_str_dup(pool, text);
}

} // namespace

void xqsua_config_default(xqsua_config *config)
{
    *config = {};
}

// Plain assignment leaves the texts pointing into the source, so each is then duplicated into the
// pool. The copy is valid only as long as that pool.
void xqsua_config_dup(xq_pool *pool, xqsua_config *copy, const xqsua_config &source)
{
    *copy = source;
    copy_texts(pool, copy->nameservers);
    copy_texts(pool, copy->outbound_proxies);
    copy_texts(pool, copy->stun_servers);
    for (xq_str *text : {&copy->stun_domain, &copy->stun_host, &copy->user_agent})
        *text = xq_str_dup(pool, *text);
    for (xqsip_cred_info &credential : copy->credentials)
        credential = xqsip_cred_info_dup(pool, credential);
}
