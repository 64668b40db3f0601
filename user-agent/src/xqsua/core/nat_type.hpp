// What kind of NAT lies between this host and the STUN server.
#pragma once

#include <xqnath/stun/nat_detect.hpp>

/// Starts a detection unless one is running; its result goes to on_nat_detect. XQNATH_ESTUNINSERVER without a STUN
/// server.
xq_status xqsua_detect_nat_type();

namespace xqsua {

/// The last result; unknown until a detection has ended. Under any lock.
xq_stun_nat_type detected_nat_type();

/// Abandons a detection and forgets the result, once nobody polls any more.
void stop_nat_detection();

} // namespace xqsua
