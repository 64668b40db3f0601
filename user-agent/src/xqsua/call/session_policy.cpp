/*
 * Turns a session policy into the option bits for an INVITE session, and starts the session timer
 * with the setting of the call's account.
 */
#include <xqsua/call/session_policy.hpp>

#include <xqsua/call/record/table.hpp>

unsigned xqsua::session_options(const xqsua_session_policy &policy)
{
    unsigned options = XQSIP_INV_SUPPORT_100REL;
    if (policy.require_100rel == XQSUA_100REL_MANDATORY)
        options |= XQSIP_INV_REQUIRE_100REL;
    // The stricter modes add to this bit: XQSUA_SIP_TIMER_REQUIRED yields support and require
    // together.
    if (policy.use_timer != XQSUA_SIP_TIMER_INACTIVE)
        options |= XQSIP_INV_SUPPORT_TIMER;
    if (policy.use_timer == XQSUA_SIP_TIMER_REQUIRED)
        options |= XQSIP_INV_REQUIRE_TIMER;
    if (policy.use_timer == XQSUA_SIP_TIMER_ALWAYS)
        options |= XQSIP_INV_ALWAYS_USE_TIMER;
    return options;
}

xq_status xqsua::init_session_timer(const xqsua_call &call)
{
    return logged(call_sender, "Session Timer init failed",
                  xqsip_timer_init_session(call.inv, account_setting(call, &xqsua_acc_config::timer_setting)));
}
