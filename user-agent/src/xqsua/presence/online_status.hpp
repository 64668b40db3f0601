// An account's own presence, which its watchers are told and which it may publish.
//
// Both functions give XQ_EINVAL for an id outside the table and XQ_EINVALIDOP for an empty slot.
#pragma once

#include <xqsip-simple/rpid.hpp>
#include <xqsua/core/ids.hpp>

/// Drops activity and note. Only a change of the status is sent.
xq_status xqsua_acc_set_online_status(xqsua_acc_id id, bool online);

/// With activity and note, which are copied. It is always sent.
xq_status xqsua_acc_set_online_status2(xqsua_acc_id id, bool online, const xqsip_rpid_element &rpid);
