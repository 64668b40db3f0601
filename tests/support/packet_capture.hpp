// What really went over loopback, as judged by tshark.
#pragma once

#include <tests/support/process.hpp>

namespace xq::test {

/// Records all traffic on loopback from its creation to the first question. Only a test with a network namespace of its
/// own (xq::test::isolated) has the right to.
class packet_capture {
public:
    /// Each rule says how to read a port that tshark would not know, such as "udp.port==4000,rtp". It finds RTP and
    /// RTCP by itself where it has seen their SDP.
    explicit packet_capture(std::vector<std::string> decode_as = {});

    /// One line for each packet that the display filter lets through, with the values of the fields between blanks. The
    /// values of a field that occurs several times are joined by commas. A doubled datagram gives two lines.
    std::vector<std::string> fields(const std::string &filter, const std::vector<std::string> &names);

    /// The summaries of the packets that are malformed or that a dissector found an error in.
    std::vector<std::string> malformed();

private:
    void await_recorded(const std::string &marker);

    std::vector<std::string> decode_as_;
    temp_dir directory_;
    std::string file_;
    process recorder_;
};

} // namespace xq::test
