#include <tests/support/telnet_client.hpp>

#include <tests/support/runtime.hpp>

namespace xq::test {

telnet_client::telnet_client(std::uint16_t port, std::string_view prompt) : tcp_peer{owned_sock{}}
{
    EXPECT_TRUE(wait_until([&] {
        static_cast<tcp_peer &>(*this) = tcp_peer{loopback(port)};
        return await_output(prompt);
    })) << "the server lets nobody in";
}

bool telnet_client::receive_more()
{
    const std::string more = receive().value_or("");
    output_ += more;
    return !more.empty();
}

bool telnet_client::await_output(std::string_view text)
{
    std::size_t position = 0;
    while ((position = output_.find(text, matched_up_to_)) == std::string::npos)
        if (!receive_more())
            return false;
    matched_up_to_ = position + text.size();
    return true;
}

std::string telnet_client::take(std::size_t count)
{
    while (output_.size() < matched_up_to_ + count && receive_more()) {
    }
    const std::string taken = output_.substr(matched_up_to_, count);
    matched_up_to_ += taken.size();
    return taken;
}

bool telnet_client::await_end()
{
    while (const auto more = receive()) {
        if (more->empty())
            return true;
        output_ += *more;
    }
    return false;
}

} // namespace xq::test
