// A real media relay, which a proxy steers.
#pragma once

#include <tests/support/process.hpp>

#include <string>

namespace xq::test {

/// rtpengine in user space, in the calling thread's network namespace. It relays on 127.0.0.1 from ports 30000 to
/// 30999, and takes the commands of its ng protocol at `control()`.
class rtpengine : public process {
public:
    /// Returns once it takes commands.
    rtpengine();

    /// For Kamailio's `rtpengine_sock`.
    static std::string control() { return "udp:127.0.0.1:2223"; }
};

} // namespace xq::test
