// Marking a socket's traffic for quality of service.
#pragma once

#include <xq/platform/socket.hpp>
#include <xq/status.hpp>

enum xq_qos_type {
    XQ_QOS_TYPE_BEST_EFFORT,
    XQ_QOS_TYPE_BACKGROUND,
    XQ_QOS_TYPE_VIDEO,
    XQ_QOS_TYPE_VOICE,
    XQ_QOS_TYPE_CONTROL,
};

enum xq_qos_flag : std::uint8_t {
    XQ_QOS_PARAM_HAS_DSCP = 1,
    XQ_QOS_PARAM_HAS_SO_PRIO = 2,
    XQ_QOS_PARAM_HAS_WMM = 4,
};

enum xq_qos_wmm_prio {
    XQ_QOS_WMM_PRIO_BEST_EFFORT,
    XQ_QOS_WMM_PRIO_BACKGROUND,
    XQ_QOS_WMM_PRIO_VIDEO,
    XQ_QOS_WMM_PRIO_VOICE,
};

struct xq_qos_params {
    /// Which of the members below count.
    std::uint8_t flags = 0;
    std::uint8_t dscp = 0;
    std::uint8_t so_prio = 0;
    xq_qos_wmm_prio wmm_prio = XQ_QOS_WMM_PRIO_BEST_EFFORT;
};

xq_status xq_qos_get_params(xq_qos_type type, xq_qos_params *out);

/// Clears the flag of each item that could not be set, and succeeds when any is left.
xq_status xq_sock_set_qos_params(xq_sock sock, xq_qos_params *params);
xq_status xq_sock_set_qos_type(xq_sock sock, xq_qos_type type);

/// Applies the type and then the parameters, logging what fails; an error only when nothing took effect.
/// `params`, `sender` and `sock_name` may be null.
xq_status xq_sock_apply_qos(xq_sock sock, xq_qos_type type, const xq_qos_params *params, int log_level,
                            const char *sender, const char *sock_name);
