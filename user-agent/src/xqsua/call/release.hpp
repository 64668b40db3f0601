// The end of a call, whatever brought it about. The call is held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Gives back the call's media, timers and slot, the first time that it is called. It sends nothing and reports no
/// state.
void release_call(xqsua_call &call);

/// Puts that work off while it lives. Work on the media lines calls the application, and the lines must not vanish
/// under it when the application hangs up.
class [[nodiscard]] release_deferral {
public:
    explicit release_deferral(xqsua_call &call);
    ~release_deferral();

    release_deferral(const release_deferral &) = delete;
    release_deferral &operator=(const release_deferral &) = delete;

private:
    /// Null for a call that had ended before.
    xqsua_call *call_;
};

} // namespace xqsua
