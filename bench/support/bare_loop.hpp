// The least that any phone must do for its calls: move their packets.
#pragma once

#include <tests/support/peer_socket.hpp>
#include <xq/platform/poll.hpp>

#include <vector>

namespace xq::bench {

/// Has an RTP and an RTCP socket for each call. Every 20 ms it sends as many bytes as a PCMU packet has from each RTP
/// socket, and in between it waits on all the sockets and reads what comes back.
class bare_loop {
public:
    bare_loop(unsigned call_count, const xq_sockaddr &echo);

    /// Returns the share of the packets that came back.
    double run_for(std::chrono::milliseconds length);

private:
    using clock = std::chrono::steady_clock;

    std::size_t receive_until(clock::time_point deadline);

    xq_sockaddr echo_;
    std::vector<test::udp_peer> rtp_;
    std::vector<test::udp_peer> rtcp_;
    std::vector<platform::poll_entry> watched_;
};

} // namespace xq::bench
