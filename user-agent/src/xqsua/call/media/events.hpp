// Carries what a media transport reports over to its call.
//
// A transport calls back under its own lock, which comes after the dialog and the library in the order of locks. So its
// callback only posts an event, and a timer runs the handler a moment later with the call held.
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

/// Whether an event may be dropped when many are waiting. The call waits for the essential ones, the ends of gathering
/// and of checks; a peer can send the others, such as digits, faster than they are delivered.
enum class media_event_kind { essential, informative };

/// From any thread and under any lock, as long as the line has its transport.
void post_media_event(xqsua_call_media &line, media_event_handler handler, int value,
                      media_event_kind kind = media_event_kind::essential);

// The call is held for these.

/// Runs the handlers now.
void deliver_media_events(xqsua_call &call);

/// For a line whose transport has been closed.
void drop_media_events(xqsua_call_media &line);

} // namespace xqsua
