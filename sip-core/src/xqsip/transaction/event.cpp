#include <xqsip/transaction/event.hpp>

const char *xqsip_event_str(xqsip_event_id id)
{
    constexpr const char *names[] = {"UNIDENTIFIED",    "TIMER",     "TX_MSG", "RX_MSG",
                                     "TRANSPORT_ERROR", "TSX_STATE", "USER"};
    return names[id];
}

const char *xqsip_tsx_state_str(xqsip_tsx_state state)
{
    constexpr const char *names[] = {"Null",      "Calling",   "Trying",     "Proceeding",
                                     "Completed", "Confirmed", "Terminated", "Destroyed"};
    return names[state];
}

const char *xqsip_role_name(xqsip_role role)
{
    return role == XQSIP_ROLE_UAC ? "UAC" : "UAS";
}
