// SIPp, as a scripted caller or callee on 127.0.0.1.
#pragma once

#include <tests/support/process.hpp>

#include <cstdint>

namespace xq::test {

struct sipp_options {
    /// The name of a built-in scenario ("uac", "uas"), or a scenario's XML text.
    std::string scenario = "uas";
    /// "host:port" to call; empty for a scenario that waits to be called.
    std::string remote;
    std::uint16_t port = 5080;
    /// Announced in the built-in scenarios' SDP; add "-rtp_echo" to have the audio returned.
    std::uint16_t media_port = 6000;
    bool tcp = false;
    /// It exits after this many.
    unsigned calls = 1;
    /// Further ones, such as "-d", "500" for the length of a call.
    std::vector<std::string> arguments;
};

class sipp {
public:
    /// A SIPp that waits to be called is listening when this returns.
    explicit sipp(const sipp_options &options);
    /// If the test has failed by then, the messages are shown.
    ~sipp();

    /// "sip:service@127.0.0.1:PORT", with ";transport=tcp" where that is needed.
    const std::string &uri() const { return uri_; }

    /// For a test that must run an event loop while it waits.
    bool finished() { return !process_.running(); }
    /// Waits for its end, and tells whether every call followed the scenario.
    [[nodiscard]] bool succeeded(std::chrono::milliseconds limit = patience) { return process_.await_exit(limit) == 0; }

    /// Every message that it has sent or received so far.
    std::string messages() const;

private:
    temp_dir directory_;
    std::string uri_;
    process process_;
};

} // namespace xq::test
