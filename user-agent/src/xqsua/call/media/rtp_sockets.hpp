// The pair of UDP sockets of a media line without ICE, and the addresses under which the peer is to reach them.
#pragma once

#include <xqmedia/types.hpp>
#include <xqsua/core/ids.hpp>

namespace xqsua {

/// Binds RTP to the account's next port that is free, and RTCP to the one above. With STUN it blocks until the server
/// has answered. The sockets are the caller's. Failures are logged.
[[nodiscard]] xq_status create_rtp_sockets(xqsua_acc_id account, xqmedia_sock_info *out);

} // namespace xqsua
