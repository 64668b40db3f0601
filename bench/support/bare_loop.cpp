#include <bench/support/bare_loop.hpp>

#include <array>

namespace xq::bench {
namespace {

constexpr std::chrono::milliseconds packet_time{20};

/// An RTP header and 160 samples.
using pcmu_packet = std::array<std::uint8_t, 12 + 160>;

} // namespace

bare_loop::bare_loop(unsigned call_count, const xq_sockaddr &echo) : echo_{echo}, rtp_(call_count), rtcp_(call_count)
{
    for (const auto *sockets : {&rtp_, &rtcp_})
        for (const test::udp_peer &socket : *sockets)
            watched_.push_back({socket.sock(), platform::poll_readable, 0});
}

double bare_loop::run_for(std::chrono::milliseconds length)
{
    const pcmu_packet packet{};
    std::size_t sent = 0;
    std::size_t received = 0;

    const clock::time_point start = clock::now();
    for (clock::time_point tick = start; tick < start + length; tick += packet_time) {
        for (const test::udp_peer &socket : rtp_)
            xq_sock_sendto(socket.sock(), packet, nullptr, 0, echo_);
        sent += rtp_.size();
        received += receive_until(tick + packet_time);
    }
    return static_cast<double>(received) / static_cast<double>(sent);
}

std::size_t bare_loop::receive_until(clock::time_point deadline)
{
    pcmu_packet packet;
    std::size_t count = 0;
    for (clock::time_point now = clock::now(); now < deadline; now = clock::now()) {
        platform::poll(watched_, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        for (const platform::poll_entry &entry : watched_)
            if (std::size_t size = 0; entry.ready && xq_sock_recv(entry.descriptor, packet, &size, 0) == XQ_SUCCESS)
                ++count;
    }
    return count;
}

} // namespace xq::bench
