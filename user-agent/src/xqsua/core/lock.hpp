// The library's one lock, and how it is taken together with a dialog.
//
// It is recursive, and guards the tables of transports, accounts, buddies, watchers and calls, and the sound device.
//
// The order is: a dialog or a transaction, then the library, then the clients of registrations and publications, the
// conference bridge and all below. The stack calls up into the library with a dialog held, so under the library's lock
// an existing dialog is only ever try-locked. A new dialog or transaction is born locked and is safe under any lock.
//
// A pointer to a dialog is kept in a table only until the callback that reports the end of its session or subscription,
// which clears it with both locks held. So a dialog that is found under the library's lock may be try-locked.
#pragma once

#include <xqsip/dialog/dialog.hpp>

// What xqsua::library_guard does.
void xqsua_lock();
void xqsua_unlock();

namespace xqsua {

/// Holds the library's lock while it lives.
class [[nodiscard]] library_guard {
public:
    library_guard() { xqsua_lock(); }
    explicit library_guard(xq::try_lock_tag);
    ~library_guard() { unlock(); }
    library_guard(const library_guard &) = delete;
    library_guard &operator=(const library_guard &) = delete;

    /// Whether the lock is held.
    explicit operator bool() const { return held_; }

    void unlock()
    {
        if (std::exchange(held_, false))
            xqsua_unlock();
    }

private:
    bool held_ = true;
};

/// Gives up every hold that the calling thread has on the library's lock while it lives.
class [[nodiscard]] library_unlock_guard {
public:
    library_unlock_guard();
    ~library_unlock_guard();
    library_unlock_guard(const library_unlock_guard &) = delete;
    library_unlock_guard &operator=(const library_unlock_guard &) = delete;

private:
    unsigned holds_;
};

/// Paces the attempts to take the library and a dialog against their order, and ends them.
class lock_attempts {
public:
    enum bound {
        /// Two seconds.
        for_call,
        /// Fifty attempts.
        for_subscription,
    };

    /// The title names the operation in the log when it times out.
    lock_attempts(const char *title, bound limit);

    /// Sleeps a little longer each time; XQ_ETIMEDOUT, logged, once the bound is reached.
    [[nodiscard]] xq_status back_off(bool dialog_was_busy);

private:
    const char *title_;
    bound bound_;
    xq_time_val start_;
    unsigned attempt_ = 0;
};

/// Runs `act` holding the library and the dialog that `find` names, never waiting for one while it holds the other.
///
/// `xq_status find(xqsip_dialog *&dialog)` runs under the library's lock; it may leave the dialog null, and a failure
/// of its own ends the attempts. `xq_status act(xqsip::locked_dialog &held)` may move the dialog out to keep it.
template <class Find, class Act>
xq_status with_dialog(lock_attempts attempts, Find &&find, Act &&act)
{
    for (;;) {
        library_guard guard{xq::try_lock};
        const bool library_was_free{guard};
        if (library_was_free) {
            xqsip_dialog *dialog = nullptr;
            XQ_TRY(find(dialog));
            if (xqsip::locked_dialog held{dialog, xq::try_lock}; held || !dialog)
                return act(held);
        }
        guard.unlock();
        XQ_TRY(attempts.back_off(library_was_free));
    }
}

} // namespace xqsua
