/*
 * Maps a traffic type to a DSCP and a socket priority and sets both on a socket through
 * xq_sock_setsockopt. A type is first turned into parameters from a constant table, so types and
 * caller-made parameters end in the same setter and share its rule that one option taking effect
 * is enough. When both are given, the type goes first and the parameters overwrite what they have
 * in common with it.
 */
#include <xq/qos.hpp>

#include <xq/log.hpp>
#include <xq/sock.hpp>

namespace {

constexpr std::uint8_t all_items = XQ_QOS_PARAM_HAS_DSCP | XQ_QOS_PARAM_HAS_SO_PRIO | XQ_QOS_PARAM_HAS_WMM;

/// In the order of xq_qos_type.
constexpr xq_qos_params type_params[] = {
    {all_items, 0x00, 0, XQ_QOS_WMM_PRIO_BEST_EFFORT}, {all_items, 0x08, 2, XQ_QOS_WMM_PRIO_BACKGROUND},
    {all_items, 0x28, 5, XQ_QOS_WMM_PRIO_VIDEO},       {all_items, 0x30, 6, XQ_QOS_WMM_PRIO_VOICE},
    {all_items, 0x38, 7, XQ_QOS_WMM_PRIO_VOICE},
};

} // namespace

xq_status xq_qos_get_params(xq_qos_type type, xq_qos_params *out)
{
    // The cast turns a negative type into a huge number, so one comparison guards both ends of the
    // table.
    if (!out || static_cast<std::size_t>(type) >= std::size(type_params))
        return XQ_EINVAL;
    *out = type_params[type];
    return XQ_SUCCESS;
}

// The DSCP fills the upper six bits of the type of service byte, hence the shift: video's 0x28 is
// sent as 0xA0.
xq_status xq_sock_set_qos_params(xq_sock sock, xq_qos_params *params)
{
    if (!params)
        return XQ_EINVAL;
    if (params->flags == 0)
        return XQ_SUCCESS;

    // From here on a flag in `params` means that its option took effect, no longer that it was
    // asked for.
    const std::uint8_t wanted = std::exchange(params->flags, 0);
    // Stays the result when WMM is the only item asked for, as no option is tried then.
    xq_status last_failure = XQ_ENOTSUP;
    const auto apply = [&](xq_qos_flag item, int level, int option, int value) {
        if (!(wanted & item))
            return;
        if (const xq_status status = xq_sock_setsockopt(sock, level, option, value); status == XQ_SUCCESS)
            params->flags |= item;
        else
            last_failure = status;
    };

    // In this order, since setting the type of service resets the priority. Linux has no option for WMM.
    apply(XQ_QOS_PARAM_HAS_DSCP, XQ_SOL_IP, XQ_IP_TOS, params->dscp << 2);
    apply(XQ_QOS_PARAM_HAS_SO_PRIO, XQ_SOL_SOCKET, XQ_SO_PRIORITY, params->so_prio);
    return params->flags ? XQ_SUCCESS : last_failure;
}

xq_status xq_sock_set_qos_type(xq_sock sock, xq_qos_type type)
{
    xq_qos_params params;
    XQ_TRY(xq_qos_get_params(type, &params));
    return xq_sock_set_qos_params(sock, &params);
}

xq_status xq_sock_apply_qos(xq_sock sock, xq_qos_type type, const xq_qos_params *params, int log_level,
                            const char *sender, const char *sock_name)
{
    sender = sender ? sender : "sock_qos_common";
    sock_name = sock_name ? sock_name : "socket";

    // Best effort sets no option, so marks left by an earlier call stay on the socket.
    const xq_status type_status = type == XQ_QOS_TYPE_BEST_EFFORT ? XQ_SUCCESS : xq_sock_set_qos_type(sock, type);
    if (type_status != XQ_SUCCESS)
        xq_perror(log_level, sender, type_status, "Error setting QoS type %d to %s", type, sock_name);
    if (!params || params->flags == 0)
        return type_status;

    // The setter clears flags in what it is given, so it works on a copy and the caller's
    // parameters stay reusable.
    xq_qos_params applied = *params;
    const xq_status status = xq_sock_set_qos_params(sock, &applied);
    if (status != XQ_SUCCESS)
        xq_perror(log_level, sender, status, "Error setting QoS params (flags=%d) to %s", applied.flags, sock_name);
    return type_status == XQ_SUCCESS ? XQ_SUCCESS : status;
}
