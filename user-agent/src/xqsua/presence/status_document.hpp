// What an account's presence documents say, to its watchers and to its presence server alike.
#pragma once

#include <xqsip-simple/presence_document.hpp>
#include <xqsua/account/table.hpp>

namespace xqsua {

/// One tuple, whose texts are the account's.
inline xqsip_pres_status presence_status_of(const xqsua_acc &account)
{
    return {
        .info = {{.basic_open = account.online, .rpid = account.rpid.element(), .id = account.cfg().pidf_tuple_id}}};
}

} // namespace xqsua
