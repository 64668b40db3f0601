#include <xqsua/core/nat_type.hpp>

#include <xqsua/core/library.hpp>
#include <xqsua/core/stun_server.hpp>

namespace {

std::atomic<xq_stun_nat_type> nat_type = XQ_STUN_NAT_TYPE_UNKNOWN;
std::atomic<bool> running = false;
/// The last one that was started; good only while it is running.
std::atomic<xq_stun_nat_detection *> detection = nullptr;

void on_detected(void *, const xq_nat_detect_result &result)
{
    nat_type = result.nat_type;
    running = false;
    xqsua::notify(xqsua::callbacks().on_nat_detect, result);
}

xq_status start_detection()
{
    XQ_TRY(xqsua::await_stun_server());
    const xq_sockaddr server = xqsua::stun_server();
    if (!xq_sockaddr_has_addr(server))
        return XQNATH_ESTUNINSERVER;

    xq_stun_nat_detection *started = nullptr;
    XQ_TRY(xq_stun_detect_nat_type(server, xqsua::stun_config(), nullptr, on_detected, &started));
    detection = started;
    return XQ_SUCCESS;
}

} // namespace

xq_status xqsua_detect_nat_type()
{
    if (running.exchange(true))
        return XQ_SUCCESS;

    const xq_status status = start_detection();
    if (status != XQ_SUCCESS) {
        if (status != XQNATH_ESTUNINSERVER)
            nat_type = XQ_STUN_NAT_TYPE_ERR_UNKNOWN;
        running = false;
    }
    return status;
}

xq_stun_nat_type xqsua::detected_nat_type()
{
    return nat_type;
}

void xqsua::stop_nat_detection()
{
    xq_stun_nat_detection *last = detection.exchange(nullptr);
    if (running.exchange(false))
        xq_stun_nat_detection_cancel(last);
    else if (last)
        // One that has just ended frees itself from a timer, which the workers may not have come to.
        xq_timer_heap_poll(xqsua::stun_config().timer_heap, nullptr);
    nat_type = XQ_STUN_NAT_TYPE_UNKNOWN;
}
