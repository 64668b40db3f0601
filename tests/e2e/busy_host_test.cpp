// One host that gives each of its TCP connections something to do, while another asks the phone over TCP.

#include <app/tests/support/phone.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>
#include <tests/support/wait.hpp>
#include <xq/sock.hpp>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

xq_sockaddr phone_address()
{
    return address("127.0.0.1", 5060);
}

/// From 127.0.0.1, it keeps 60 connections to the phone, opens a new one for each that the phone closes, and sends a
/// request on each that the phone keeps to once it has answered: a subscription, or a call that it refuses and that
/// is never acknowledged. It answers the phone's own requests, such as NOTIFY, with 200.
class busy_host {
public:
    explicit busy_host(std::string method, std::string headers)
        : method_{std::move(method)}, headers_{std::move(headers)}, worker_{[this] { run(); }}
    {}

    ~busy_host()
    {
        stop_ = true;
        worker_.join();
    }

    busy_host(const busy_host &) = delete;
    busy_host &operator=(const busy_host &) = delete;

    /// How many connections it has opened so far.
    std::size_t opened() const { return opened_; }

private:
    struct connection {
        std::optional<tcp_peer> socket;
        std::string unread;
    };

    void run()
    {
        std::vector<connection> connections(60);
        while (!stop_) {
            xq_fd_set readable;
            xq_fd_zero(&readable);
            for (connection &each : connections) {
                if (!each.socket)
                    open(each);
                xq_fd_set_add(each.socket->sock(), &readable);
            }
            if (xq_sock_select(&readable, nullptr, nullptr, xq_time_val{0, 100}) <= 0)
                continue;
            for (connection &each : connections) {
                if (xq_fd_isset(each.socket->sock(), &readable))
                    read(each);
            }
        }
    }

    void open(connection &fresh)
    {
        fresh.socket.emplace(phone_address());
        fresh.unread.clear();
        const std::string id = std::to_string(++opened_);
        const xq_sockaddr local = fresh.socket->address();
        const std::string contact =
            "<sip:watcher@127.0.0.1:" + std::to_string(xq_sockaddr_get_port(local)) + ";transport=tcp>";
        fresh.socket->send(sip_request{.method = method_,
                                       .uri = "sip:127.0.0.1:5060",
                                       .branch = "z9hG4bK" + id,
                                       .from = "<sip:watcher@127.0.0.1>;tag=" + id,
                                       .to = "<sip:127.0.0.1:5060>",
                                       .call_id = "busy" + id,
                                       .via = "SIP/2.0/TCP 127.0.0.1;rport",
                                       .extra = "Contact: " + contact + "\r\n" + headers_}
                               .text());
    }

    static void read(connection &open)
    {
        const std::optional<std::string> piece = open.socket->receive(0ms);
        if (!piece || piece->empty()) {
            open.socket.reset();
            return;
        }
        open.unread += *piece;
        for (const std::string &message : take_messages(open.unread)) {
            if (status_code(message) == 0 && start_line(message).rfind("ACK ", 0) != 0)
                open.socket->send(response_to(message, 200, "watcher"));
        }
    }

    const std::string method_;
    const std::string headers_;
    std::atomic<std::size_t> opened_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread worker_;
};

/// Whether the phone answers an OPTIONS from 127.0.0.2 on a new connection.
bool is_answered(long long cseq)
{
    tcp_peer client{phone_address(), address("127.0.0.2", 0)};
    client.send(sip_request{.uri = "sip:127.0.0.1:5060", .cseq = cseq, .via = "SIP/2.0/TCP 127.0.0.2;rport"}.text());
    std::string stream;
    const auto has_ended = [&] {
        const std::optional<std::string> piece = client.receive(0ms);
        stream += piece.value_or("");
        return (piece && piece->empty()) || stream.find("\r\n\r\n") != std::string::npos;
    };
    return wait_until(has_ended, 5s) && status_code(stream) == 200;
}

struct busy_case {
    const char *name;
    std::string method;
    std::string headers;
    words arguments;
};

const busy_case busy_cases[] = {
    {"Subscriptions", "SUBSCRIBE", "Event: presence\r\nExpires: 600\r\nAccept: application/pidf+xml\r\n"},
    {"RefusedCalls", "INVITE", "", {"--auto-answer=486"}},
};

class BusyHost : public testing::TestWithParam<busy_case> {};

TEST_P(BusyHost, LeavesRoomForAnotherOverTcp)
{
    phone victim{{.arguments = GetParam().arguments + words{"--app-log-level=3", "--log-file=/dev/null"}}};
    const busy_host attacker{GetParam().method, GetParam().headers};
    // By then it holds all that the phone lets it, and has had some of the rest refused.
    ASSERT_TRUE(wait_until([&] { return attacker.opened() >= 200; })) << attacker.opened() << " connections";

    // Between two probes, the host opens 20 connections more.
    constexpr long long probes = 30;
    long long answered = 0;
    for (long long cseq = 1; cseq <= probes; ++cseq) {
        answered += is_answered(cseq);
        const std::size_t opened = attacker.opened();
        ASSERT_TRUE(wait_until([&] { return attacker.opened() >= opened + 20; }));
    }
    EXPECT_GE(answered * 10, probes * 9) << answered << " of " << probes << " answered; "
                                         << occurrences(victim.output(), "too few sockets left")
                                         << " connections refused for too few sockets";
}

INSTANTIATE_TEST_SUITE_P(, BusyHost, testing::ValuesIn(busy_cases),
                         [](const testing::TestParamInfo<busy_case> &info) { return info.param.name; });

} // namespace
