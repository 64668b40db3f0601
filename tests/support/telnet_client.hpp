// A script's end of a telnet connection.
#pragma once

#include <tests/support/peer_socket.hpp>

namespace xq::test {

/// On loopback. It negotiates nothing by itself, and keeps every byte that it receives.
class telnet_client : public tcp_peer {
public:
    /// A server that is full turns connections away, so this tries until one is shown the prompt.
    explicit telnet_client(std::uint16_t port, std::string_view prompt = "> ");

    /// Agrees to the server's echo, without which each character that is typed is answered by a bell.
    void accept_echo() { send("\xff\xfd\x01"); }
    /// With CR LF.
    void type(const std::string &line) { send(line + "\r\n"); }

    /// Waits for the text to arrive behind the previous match.
    [[nodiscard]] bool await_output(std::string_view text);
    /// The next so many bytes behind the previous match, or fewer when no more come.
    std::string take(std::size_t count);
    /// Waits for the server to close the connection.
    [[nodiscard]] bool await_end();

    /// Everything so far.
    const std::string &output() const { return output_; }

private:
    bool receive_more();

    std::string output_;
    std::size_t matched_up_to_ = 0;
};

} // namespace xq::test
