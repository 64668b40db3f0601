// What of a message may be written to the log.
#pragma once

#include <xq/str.hpp>

#include <string>

namespace xqsip {

/// A copy of the same length, with stars in place of the SRTP master keys in its SDP (RFC 4568 9.1).
std::string without_keys(xq_str message);

} // namespace xqsip
