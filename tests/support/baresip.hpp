// Another phone, which we did not write.
#pragma once

#include <tests/support/listener.hpp>
#include <tests/support/process.hpp>

#include <cstdint>

namespace xq::test {

struct baresip_options {
    /// For UDP and TCP; it takes the next one too.
    std::uint16_t port = 5070;
    std::string host = "127.0.0.1";
    /// What it plays to every call.
    double tone = 700;
    /// It reads all of that at the start of each call, and hangs up at its end. The default outlasts any wait.
    std::chrono::seconds tone_length = std::chrono::ceil<std::chrono::seconds>(3 * patience);
    /// Whether it shows the SIP messages and records what it hears, which it should not while its cost is measured.
    bool observed = true;
    /// That of the codec that its calls will use: it does not convert the tone.
    unsigned clock_rate = 8000;
    /// Added to its account, such as ";audio_codecs=PCMA;mediaenc=srtp-mand".
    std::string account_parameters;
    /// The URI that its command "message" writes to.
    std::string contact;
};

/// baresip with G.711, G.722, GSM, L16, SRTP and ICE. It registers nowhere, answers every call, and shows the SIP
/// messages in its output.
class baresip : private temp_dir, public process, public listener {
public:
    /// Returns once it is ready.
    explicit baresip(const baresip_options &options = {});

    /// "sip:baresip@127.0.0.1:5070".
    const std::string &uri() const { return uri_; }

    /// One of its long commands, such as "hold" or "transfer URI".
    void command(const std::string &line) { process::write('/' + line + '\n'); }

    /// Dials, and waits until the call is established.
    [[nodiscard]] bool call(const std::string &destination);

    /// From now until the call is next put on hold, it sends back what it hears in place of its tone.
    void start_echo();

    /// It stops recording a call that has been put on hold.
    sound heard() const override;

private:
    std::string uri_;
    unsigned echo_count_ = 0;
};

} // namespace xq::test
