// The name under which the phone's set-up and its callbacks log.
#pragma once

namespace app {

inline constexpr const char *phone_sender = "xqsua_app";

} // namespace app
