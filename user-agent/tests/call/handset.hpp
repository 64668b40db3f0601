// A slot of the bridge that hums one tone without end, and remembers what it hears.
#pragma once

#include <tests/support/sound.hpp>
#include <xqsua/xqsua.hpp>

#include <mutex>

namespace xq::test {

/// Any thread may use it. It must go before the library does.
class handset : xqmedia_port {
public:
    /// The frequency is a multiple of 50 Hz, so that a frame holds whole periods.
    explicit handset(double frequency);
    ~handset();

    /// Both ways.
    void connect(xqsua_conf_port_id other) const;

    /// Whether it has heard the frequency for a fifth of a second since it last forgot.
    bool has_heard(double frequency);
    void forget();

private:
    xq::owned_pool pool_;
    xqsua_conf_port_id slot_ = XQSUA_INVALID_ID;
    const sound frame_;
    std::mutex lock_;
    sound heard_;
};

} // namespace xq::test
