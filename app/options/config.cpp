/*
 * Keeps the one configuration in a static made at the first call, and builds the default one.
 */
#include <app/options/config.hpp>

#include <xq/runtime.hpp>
#include <xq/sys_info.hpp>

xqsua_app_config &app_config()
{
    static xqsua_app_config config;
    return config;
}

xqsua_app_config app_default_config(xq_pool *pool)
{
    xq::text_buffer<80> user_agent;
    user_agent.printf("XQSUA v%s %s", xq_version_get(), xq_sys_info_get()->info.data());

    xqsua_app_config config{.pool = pool};
    // Copied into the pool, because the buffer ends with this function.
    config.ua_config.user_agent = xq_str_dup_nul(pool, user_agent.str());
    return config;
}
