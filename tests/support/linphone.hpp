// A second phone, which we did not write.
#pragma once

#include <tests/support/listener.hpp>
#include <tests/support/process.hpp>

#include <cstdint>

namespace xq::test {

struct linphone_options {
    /// For SIP over UDP; it listens on nothing else.
    std::uint16_t port = 5070;
    std::uint16_t rtp_port = 7078;
    /// What it plays to every call: an unbroken tone, looped at the end of the file.
    double tone = 700;
    /// That of the codec that its calls will use: it does not convert the tone.
    unsigned clock_rate = 16000;
    /// The codecs that it prefers, in order, such as {"speex/16000"}; it adds its others after them.
    std::vector<std::string> codecs = {"speex/16000"};
};

/// linphonec on files in place of a sound card. It registers nowhere, answers every call and records what it hears.
class linphone : private temp_dir, public process, public listener {
public:
    /// Returns once it is ready.
    explicit linphone(const linphone_options &options = {});

    /// "sip:linphone@127.0.0.1:5070".
    const std::string &uri() const { return uri_; }

    /// One of its commands, such as "transfer URI" or "terminate".
    void command(const std::string &line) { process::write(line + '\n'); }

    /// Dials, and waits until the call is established.
    [[nodiscard]] bool call(const std::string &destination);

    sound heard() const override;

private:
    std::string uri_;
    unsigned clock_rate_ = 0;
};

} // namespace xq::test
