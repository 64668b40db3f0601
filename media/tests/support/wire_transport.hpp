// A media transport without sockets, for tests, fuzzers and benchmarks: they see what is sent, and make packets arrive.
#pragma once

#include <xqmedia/transport/transport.hpp>

#include <functional>

namespace xq::test {

class wire_transport : public xqmedia_transport {
public:
    wire_transport() { op = &operations; }
    wire_transport(const wire_transport &) = delete;
    wire_transport &operator=(const wire_transport &) = delete;

    // Get what is sent, on the sender's thread.
    std::function<void(bytes)> on_rtp = [](bytes) {};
    std::function<void(bytes)> on_rtcp = [](bytes) {};

    void deliver_rtp(bytes packet) const { deliver(receiver_.on_rx_rtp, packet); }
    void deliver_rtcp(bytes packet) const { deliver(receiver_.on_rx_rtcp, packet); }
    /// As a transport whose peer took its address back from a source that our media went to.
    void peer_took_back() const
    {
        if (receiver_.on_peer_took_back)
            receiver_.on_peer_took_back(receiver_.user_data);
    }

    /// Makes whatever this one sends arrive at the other at once.
    void feed(const wire_transport &other)
    {
        on_rtp = [&other](bytes packet) { other.deliver_rtp(packet); };
        on_rtcp = [&other](bytes packet) { other.deliver_rtcp(packet); };
    }

private:
    static wire_transport &self(xqmedia_transport *transport) { return *static_cast<wire_transport *>(transport); }

    void deliver(xqmedia_transport_rx_callback callback, bytes packet) const
    {
        if (callback)
            callback(receiver_.user_data, packet, XQ_SUCCESS);
    }

    static xq_status attach(xqmedia_transport *transport, const xq_sockaddr &, const xq_sockaddr &,
                            const xqmedia_transport_receiver &receiver)
    {
        if (self(transport).receiver_.user_data)
            return XQ_EINVALIDOP;
        self(transport).receiver_ = receiver;
        return XQ_SUCCESS;
    }

    static void detach(xqmedia_transport *transport) { self(transport).receiver_ = {}; }

    static xq_status send_rtp(xqmedia_transport *transport, bytes packet)
    {
        self(transport).on_rtp(packet);
        return XQ_SUCCESS;
    }

    static xq_status send_rtcp(xqmedia_transport *transport, bytes packet)
    {
        self(transport).on_rtcp(packet);
        return XQ_SUCCESS;
    }

    static xq_status send_rtcp2(xqmedia_transport *transport, const xq_sockaddr *, bytes packet)
    {
        return send_rtcp(transport, packet);
    }

    template <class... Arguments>
    static xq_status succeed(Arguments...)
    {
        return XQ_SUCCESS;
    }

    static constexpr xqmedia_transport_op operations{
        .get_info = succeed,
        .attach = attach,
        .detach = detach,
        .send_rtp = send_rtp,
        .send_rtcp = send_rtcp,
        .send_rtcp2 = send_rtcp2,
        .media_create = succeed,
        .encode_sdp = succeed,
        .media_start = succeed,
        .media_stop = succeed,
        .simulate_lost = succeed,
        .destroy = succeed,
    };

    xqmedia_transport_receiver receiver_;
};

} // namespace xq::test
