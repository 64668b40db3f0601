// The audio stream of a media line, and its slot in the bridge. The call is held.
#pragma once

#include <xqmedia/rtp/stream_info.hpp>
#include <xqsua/call/record/record.hpp>

/// Starts a stream on the line's transport and adds it to the bridge. The line has none, and after a failure still so.
[[nodiscard]] xq_status xqsua_aud_channel_update(xqsua_call_media &line, xqmedia_stream_info info);

/// Ends the line's stream, if it has one, and leaves it without direction and status.
void xqsua_aud_channel_deinit(xqsua_call_media &line);

namespace xqsua {

/// Whether the line's stream must be made anew to fit the information.
bool stream_differs(const xqsua_call_media &line, const xqmedia_stream_info &wanted);

} // namespace xqsua
