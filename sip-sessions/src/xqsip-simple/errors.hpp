// The status codes of events and presence.
#pragma once

#include <xq/status.hpp>

// Registered as the start of a range of XQ_ERRNO_SPACE_SIZE codes, so a new code must stay inside
// that range to be described by xqsip_simple_strerror. It also needs an entry in the table there.
inline constexpr xq_status XQSIP_SIMPLE_ERRNO_START = 270000;

inline constexpr xq_status XQSIP_SIMPLE_ENO_EVENT_PKG = 270001;
inline constexpr xq_status XQSIP_SIMPLE_EVENT_PKG_EXISTS = 270002;
// The numbers need not be consecutive: 270003 to 270019 are unassigned.
inline constexpr xq_status XQSIP_SIMPLE_ENOT_SUBSCRIBE = 270020;
inline constexpr xq_status XQSIP_SIMPLE_ENO_PRESENCE = 270021;
inline constexpr xq_status XQSIP_SIMPLE_ENO_PRESENCE_INFO = 270022;
inline constexpr xq_status XQSIP_SIMPLE_EBAD_CONTENT_TYPE = 270023;
inline constexpr xq_status XQSIP_SIMPLE_EBAD_PIDF = 270024;
inline constexpr xq_status XQSIP_SIMPLE_EBAD_XPIDF = 270025;
inline constexpr xq_status XQSIP_SIMPLE_EBAD_RPID = 270026;
inline constexpr xq_status XQSIP_SIMPLE_EBAD_ISCOMPOSING = 270040;

/// The xq_error_callback of this space, which xqsip_evsub_init_module registers.
xq_str xqsip_simple_strerror(xq_status status, std::span<char> buffer);
