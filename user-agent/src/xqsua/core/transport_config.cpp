/*
 * Resets a transport configuration, or copies one so that its address texts and socket option
 * values no longer depend on the source's memory.
 */
#include <xqsua/core/transport_config.hpp>

#include <xq/pool.hpp>

void xqsua_transport_config_default(xqsua_transport_config *config)
{
    *config = {};
}

void xqsua_transport_config_dup(xq_pool *pool, xqsua_transport_config *copy, const xqsua_transport_config &source)
{
    *copy = source;
    copy->public_addr = xq_str_dup(pool, source.public_addr);
    copy->bound_addr = xq_str_dup(pool, source.bound_addr);
    for (xq_sockopt &option : copy->sockopt_params)
        option.value = xq::pool_copy(pool, option.value);
}
