// A transport that keeps whatever is sent through it.
#pragma once

#include "packets.hpp"

#include <media/tests/support/wire_transport.hpp>

namespace xq::test {

struct recorded_wire : wire_transport {
    recorded_wire()
    {
        on_rtp = [this](bytes data) { rtp.push_back(to_packet(data)); };
        on_rtcp = [this](bytes data) { rtcp.push_back(to_packet(data)); };
    }

    std::vector<packet> rtp;
    std::vector<packet> rtcp;
};

} // namespace xq::test
