// The re-INVITEs and UPDATEs that the application asks for, hold among them. The call is held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// An INVITE or UPDATE of ours has its final status. Where it has failed, hold and media go back to what they were.
void on_reoffer_result(xqsua_call &call, const xqsip_transaction &tsx);

} // namespace xqsua
