// Our side's SDP, from a call's provisional lines. The call is held.
#pragma once

#include <xq/pool.hpp>
#include <xqsua/call/record/record.hpp>

/// An offer, or with `offer` what we can answer to it, in the pool. The application has had its say.
xqsua::media_result xqsua_media_channel_create_sdp(xqsua_call &call, xq_pool *pool, const xqmedia_sdp_session *offer,
                                                   xqmedia_sdp_session **out);

namespace xqsua {

/// An offer, in its hold form if asked for. A failure leaves `*out` alone.
[[nodiscard]] xq_status create_offer(xqsua_call &call, xq_pool *pool, bool holds, xqmedia_sdp_session **out);

/// Scratch memory for a description, of which the session makes its own copy. Like any pool's growth, it throws when
/// there is no memory.
xq::owned_pool create_sdp_pool();

} // namespace xqsua
