// What the phone shows, and does by itself, when the library reports something.
#pragma once

#include <xqsua/xqsua.hpp>

namespace app {

void install_call_callbacks(xqsua_callback &callbacks);
/// Of buddies, messages, the network and the sound device.
void install_notice_callbacks(xqsua_callback &callbacks);

} // namespace app
