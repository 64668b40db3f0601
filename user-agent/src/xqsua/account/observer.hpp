// How accounts reach what is built on top of them: presence and calls.
#pragma once

#include <xq/status.hpp>
#include <xqsua/core/ids.hpp>

struct xqsua_acc;

namespace xqsua {

/// Every member is set, and all but the last are called under the library's lock.
struct account_observer {
    /// It has been registered, or added without a registrar.
    void (*on_ready)(xqsua_acc &account) = nullptr;
    /// It is about to unregister, or publishing has been switched off.
    void (*on_publishing_ended)(xqsua_acc &account) = nullptr;
    void (*on_via_changed)(xqsua_acc &account) = nullptr;
    xq_status (*on_mwi_settings_changed)(xqsua_acc &account) = nullptr;
    void (*on_deleting)(xqsua_acc &account) = nullptr;

    /// Returns how many there were.
    unsigned (*hang_up_calls)(xqsua_acc_id account) = nullptr;
};

/// Set when the library is created.
inline account_observer observer;

} // namespace xqsua
