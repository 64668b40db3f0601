// What a telnet session sends. Nobody ever waits for the client: while one send is under way a little more is held
// back, and the rest is dropped with a note.
#pragma once

#include <xq/activesock.hpp>
#include <xq/mutex.hpp>
#include <xqlib-util/cli/telnet/protocol_internal.hpp>

#include <string>

namespace xq::cli::telnet {

/// Any thread may send under any lock: nothing is logged, called back or closed under this one's.
class output {
public:
    output() { xq_mutex_init(&mutex_, "mutex_telnet_sess"); }
    ~output() { xq_mutex_destroy(&mutex_); }

    /// Before anything is sent.
    void attach(xq_activesock *sock) { sock_ = sock; }

    /// With a CR before each LF that lacks one, and byte 255 doubled.
    void send_text(xq_str text);
    void send_command(verb what, std::uint8_t option);

    /// The send that was under way has completed. XQ_CLI_ETELNETLOST when what was held back cannot follow it.
    [[nodiscard]] xq_status on_sent();

private:
    void send(std::string bytes);
    void hold_back(std::string_view bytes);

    xq_mutex mutex_;
    xq_activesock *sock_ = nullptr;
    xq_ioqueue_op_key op_key_;
    /// The I/O queue reads from this while `sending_`.
    std::string under_way_;
    bool sending_ = false;
    std::string backlog_;
    bool backlog_is_cut_ = false;
    /// A send has failed, and no other is tried.
    bool lost_ = false;
};

} // namespace xq::cli::telnet
