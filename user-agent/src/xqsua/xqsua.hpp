// The user-agent library: one interface over the whole stack, and the only header that an application needs.
//
//     xqsua_create();
//     xqsua_init(&config, &logging, &media);
//     xqsua_transport_create(XQSIP_TRANSPORT_UDP, transport, nullptr);
//     xqsua_acc_add(account, true, nullptr);
//     xqsua_start();
//     ...
//     xqsua_destroy();
//
// There is one library in a process. Between init and destroy any thread may call it, callbacks included.
//
// Its folders are layered: core, account, presence, media, call, and the lifecycle on top. Each owns its part of the
// state. What is in namespace xqsua is for the library's own use.
#pragma once

#include <xqsua/account/account.hpp>
#include <xqsua/account/local_address.hpp>
#include <xqsua/account/lookup.hpp>
#include <xqsua/account/registration.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/call/dump.hpp>
#include <xqsua/call/in_call.hpp>
#include <xqsua/call/record/call.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/logging.hpp>
#include <xqsua/core/nat_type.hpp>
#include <xqsua/core/timer.hpp>
#include <xqsua/core/transport.hpp>
#include <xqsua/core/uri.hpp>
#include <xqsua/core/workers.hpp>
#include <xqsua/lifecycle.hpp>
#include <xqsua/media/bridge.hpp>
#include <xqsua/media/codecs.hpp>
#include <xqsua/media/files.hpp>
#include <xqsua/media/sound_device.hpp>
#include <xqsua/presence/buddy.hpp>
#include <xqsua/presence/instant_message.hpp>
#include <xqsua/presence/online_status.hpp>
#include <xqsua/presence/watcher.hpp>
