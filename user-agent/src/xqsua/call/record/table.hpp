// The slots that give calls their ids, and how a call is got hold of.
//
// The table is guarded by the library's lock. Each slot has a copy of its call's information, which is renewed before
// the application is told anything and whenever the call is let go. So asking about a call never waits for its dialog,
// and the callbacks of two calls may ask about each other.
#pragma once

#include <xq/log.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/call/record/record.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>

namespace xqsua {

/// Renews the slot's copy of the call's information.
void publish(const xqsua_call &call);

/// Holds a call's dialog while it lives. It may be empty.
class [[nodiscard]] held_call {
public:
    held_call() = default;
    /// Waits for the dialog, unless the thread holds it already.
    explicit held_call(xqsua_call *call) : dialog_{call ? call->dialog : nullptr}, call_{call} {}

    explicit operator bool() const { return bool{call_}; }
    xqsua_call &operator*() const { return *call_; }
    xqsua_call *operator->() const { return call_.get(); }

private:
    static void let_go(xqsua_call *call) { publish(*call); }

    xqsip::locked_dialog dialog_;
    xq::owned<xqsua_call, let_go> call_;
};

/// Keeps a free slot, if there is one, for a call that has no dialog yet.
class slot_reservation {
public:
    slot_reservation();
    ~slot_reservation();

    slot_reservation(const slot_reservation &) = delete;
    slot_reservation &operator=(const slot_reservation &) = delete;

    explicit operator bool() const { return id_ != XQSUA_INVALID_ID; }

    /// Makes the record in the dialog, which is held. The slot is the call's from then on, until free_slot.
    held_call fill(xqsip_dialog *dialog, const xqsua_acc &account);

private:
    xqsua_call_id id_ = XQSUA_INVALID_ID;
};

/// From now on the session's events reach the call, and the call is counted.
void link_session(xqsua_call &call);

/// Empty for a session that is not linked to a call, or no longer.
held_call call_of(const xqsip_inv_session *inv);

/// Undoes fill and link_session.
void free_slot(xqsua_call &call);

void reset_call_table();

/// The slots that have a call, with or without a session; of one account, or of all.
xq::fixed_vector<xqsua_call_id, XQSUA_MAX_CALLS> occupied_slots(std::optional<xqsua_acc_id> account = {});

/// Takes the dialog of another call while one is held, by the attempts of xqsua_acquire_call. Empty after a time-out.
xqsip::locked_dialog lock_other_dialog(const char *title, xqsip_dialog *dialog);

/// Calls one of the application's callbacks whose first argument is the call's id.
template <class Callback, class... Arguments>
void tell(const xqsua_call &call, Callback *callback, Arguments &&...arguments)
{
    if (!callback)
        return;
    publish(call);
    callback(call.index, std::forward<Arguments>(arguments)...);
}

/// A copy of one of the settings of the call's account. It must not be one that points into the profile.
template <class Value, class Config>
Value account_setting(const xqsua_call &call, Value Config::*setting)
{
    const library_guard guard;
    return account_slot(call.acc_id).cfg().*setting;
}

} // namespace xqsua

/// Gets hold of a call without ever waiting for its dialog under the library's lock. The title names the operation in
/// the log. The statuses are those at the top of call.hpp.
[[nodiscard]] xq_status xqsua_acquire_call(const char *title, xqsua_call_id id, xqsua::held_call *out);

namespace xqsua {

/// The body of an interface function: `xq_status act(xqsua_call &)` with the call held and the log indented.
template <class Act>
xq_status with_call(const char *title, xqsua_call_id id, Act &&act)
{
    const xq::log_indent indent;
    held_call call;
    XQ_TRY(xqsua_acquire_call(title, id, &call));
    return act(*call);
}

} // namespace xqsua
