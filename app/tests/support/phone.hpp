// The executable, driven as a user would: through its standard input, its output and signals.
#pragma once

#include <tests/support/coturn.hpp>
#include <tests/support/listener.hpp>
#include <tests/support/process.hpp>

#include <cstdint>

/// Waits for a phone, or any other process, to show a text after the one awaited last.
#define ASSERT_SHOWS(program, text) ASSERT_TRUE((program).await_output(text)) << "never shown: " << (text)

namespace xq::test {

using words = std::vector<std::string>;

words operator+(words first, const words &second);

/// The path of the executable under test.
std::string phone_executable();

/// The options for the account "sip:USER@DOMAIN", which registers at its domain.
words account_options(const std::string &user, const std::string &domain, const std::string &password);

/// The options that add a relay to ICE's candidates.
words turn_options(const coturn &server);

inline constexpr std::chrono::seconds unbroken_tone_lead_in{1};

struct phone_options {
    /// The RTP ports are derived from it, so that phones with different SIP ports below 5100 do not clash.
    std::uint16_t port = 5060;
    words arguments;
    /// With a frequency, the phone plays that tone to every call and records what it hears.
    double tone = 0;
    /// The tone beeps, so that a predictive decoder that has missed a frame finds its way back; an unbroken one tells
    /// whether it ever misses one. The unbroken one follows `unbroken_tone_lead_in` of silence: a receiver may rightly
    /// miss the first packets of a call, which arrive before its stream is attached, and a decoder that has missed
    /// some of a steady tone never matches its encoder again, while one that has missed some silence does.
    bool unbroken_tone = false;
    bool null_audio = true;
    /// Where others reach it.
    std::string host = "127.0.0.1";
};

/// A phone that has said that it is ready. When this goes the phone is asked to end, and the test fails unless it does,
/// and without a sanitizer's report.
class phone : private temp_dir, public process, public listener {
public:
    explicit phone(const phone_options &options);
    ~phone() override;

    /// "sip:127.0.0.1:5060".
    const std::string &uri() const { return uri_; }
    /// For a file that should go with the phone.
    using temp_dir::path;

    /// Each with a line end.
    void type(const words &lines);

    /// From the keyboard menu, and until the call is confirmed.
    [[nodiscard]] bool call(const std::string &destination);

    std::string recording_path() const { return path("heard.wav"); }
    sound heard() const override { return read_unfinished_wav(recording_path()); }

private:
    std::string uri_;
};

} // namespace xq::test
