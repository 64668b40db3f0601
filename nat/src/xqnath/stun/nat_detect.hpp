// Finds what kind of NAT lies between this host and a STUN server, by the tests of RFC 3489, 10.1. The server needs two
// addresses, and must honour CHANGE-REQUEST.
#pragma once

#include <xq/sockaddr.hpp>
#include <xqnath/errors.hpp>
#include <xqnath/stun/config.hpp>

enum xq_stun_nat_type : int {
    /// No detection has ended yet.
    XQ_STUN_NAT_TYPE_UNKNOWN,
    XQ_STUN_NAT_TYPE_ERR_UNKNOWN,
    XQ_STUN_NAT_TYPE_OPEN,
    XQ_STUN_NAT_TYPE_BLOCKED,
    /// No NAT, but a firewall that lets in only what was asked for.
    XQ_STUN_NAT_TYPE_SYMMETRIC_UDP,
    XQ_STUN_NAT_TYPE_FULL_CONE,
    XQ_STUN_NAT_TYPE_SYMMETRIC,
    XQ_STUN_NAT_TYPE_RESTRICTED,
    XQ_STUN_NAT_TYPE_PORT_RESTRICTED,
};

/// The texts last for the callback only.
struct xq_nat_detect_result {
    xq_status status = XQ_SUCCESS;
    const char *status_text = "";
    xq_stun_nat_type nat_type = XQ_STUN_NAT_TYPE_UNKNOWN;
    const char *nat_type_name = "";
};

struct xq_stun_nat_detection;

using xq_stun_nat_detect_cb = void (*)(void *user_data, const xq_nat_detect_result &result);

/// "*Invalid*" for a number that is no type.
const char *xq_stun_get_nat_name(xq_stun_nat_type type);

/// Starts a detection against an IPv4 server. After success the callback comes exactly once, within about 16 seconds,
/// on a thread that polls and under the detection's own lock. The detection then frees itself at the next poll of the
/// heap. `out` may be null.
[[nodiscard]] xq_status xq_stun_detect_nat_type(const xq_sockaddr &server, const xq_stun_config &stun_cfg,
                                                void *user_data, xq_stun_nat_detect_cb callback,
                                                xq_stun_nat_detection **out = nullptr);

/// Frees a detection that has not called back yet, and never will. For an owner that is about to stop polling for good;
/// nobody may be polling meanwhile.
void xq_stun_nat_detection_cancel(xq_stun_nat_detection *running);
