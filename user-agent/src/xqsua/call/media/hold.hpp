// How hold is written in SDP: with directions (RFC 3264 8.4), or with the connection address 0.0.0.0 (RFC 2543 B.5).
#pragma once

#include <xqsua/call/record/record.hpp>

namespace xqsua {

// These turn our description into its hold form, in the way of the call's account.
void make_hold_offer(const xqsua_call &call, xq_pool *pool, xqmedia_sdp_session &offer);
void make_hold_answer(const xqsua_call &call, xq_pool *pool, xqmedia_sdp_session &answer);

/// False for a deactivated line that has no connection at all.
bool has_null_connection(const xqmedia_sdp_session &sdp, const xqmedia_sdp_media &line);
void set_null_connection(xq_pool *pool, xqmedia_sdp_media &line);

/// Answers each line that is held the old way in kind.
void mirror_null_connections(xq_pool *pool, const xqmedia_sdp_session &offer, xqmedia_sdp_session &answer);

} // namespace xqsua
