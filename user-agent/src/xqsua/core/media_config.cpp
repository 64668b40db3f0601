#include <xqsua/core/media_config.hpp>

void xqsua_media_config_default(xqsua_media_config *config)
{
    *config = {};
}

void xqsua_media_config_dup(xq_pool *pool, xqsua_media_config *copy, const xqsua_media_config &source)
{
    *copy = source;
    xqsua_turn_config_dup(pool, &copy->turn, source.turn);
}

void xqsua_turn_config_dup(xq_pool *pool, xqsua_turn_config *copy, const xqsua_turn_config &source)
{
    *copy = source;
    copy->server = xq_str_dup(pool, source.server);
    xq_stun_auth_cred_dup(pool, &copy->credential, source.credential);
}
