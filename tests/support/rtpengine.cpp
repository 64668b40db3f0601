/*
 * Launches rtpengine with its settings on the command line and returns after its control port 2223
 * is bound or the wait gives up.
 */
#include <tests/support/rtpengine.hpp>

#include <gtest/gtest.h>

namespace xq::test {

rtpengine::rtpengine()
    : process{{"rtpengine", "--config-file=none", "--foreground", "--log-stderr", "--table=-1", "--interface=127.0.0.1",
               "--listen-ng=127.0.0.1:2223", "--port-min=30000", "--port-max=30999"}}
{
    EXPECT_TRUE(await_udp_port(2223)) << "rtpengine did not start";
}

} // namespace xq::test
