// A resolver on an event loop that the test turns by hand, and name servers that the test plays.
#pragma once

#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <util/tests/dns_wire.hpp>
#include <xq/ioqueue.hpp>
#include <xq/timer.hpp>
#include <xqlib-util/dns/resolver.hpp>
#include <xqlib-util/errors.hpp>

namespace xq::test {

class scripted_name_server : public udp_peer {
public:
    /// Waits for the next query and returns a response to it that has no records yet.
    dns_wire::message await_query()
    {
        const std::string query = receive().value_or(std::string(XQ_DNS_HEADER_SIZE, '\0'));
        return {.id = byte_reader{as_bytes(query)}.be16(), .questions = {query.substr(XQ_DNS_HEADER_SIZE)}};
    }

    void respond(const dns_wire::message &response) { send(source(), response.wire()); }

    /// Takes the queries that have arrived and tells how many they were.
    int drain()
    {
        int count = 0;
        while (receive(std::chrono::milliseconds::zero()))
            ++count;
        return count;
    }
};

class dns_fixture : public testing::Test {
protected:
    static constexpr unsigned server_failure = 2;
    static constexpr unsigned name_error = 3;

    void SetUp() override
    {
        xq_lock *heap_lock = nullptr;
        ASSERT_OK(xqlib_util_init());
        ASSERT_OK(xq_timer_heap_create(stack.pool(), 16, timers.out()));
        ASSERT_OK(xq_lock_create_recursive_mutex(stack.pool(), "timers", &heap_lock));
        xq_timer_heap_set_lock(timers.get(), heap_lock, true);
        ASSERT_OK(xq_ioqueue_create(stack.pool(), 4, sockets.out()));
        ASSERT_OK(xq_dns_resolver_create(stack.factory(), nullptr, 0, timers.get(), sockets.get(), &resolver));
        use_servers({server.port()});
    }

    void TearDown() override { destroy_resolver(false); }

    void destroy_resolver(bool notify) { xq_dns_resolver_destroy(std::exchange(resolver, nullptr), notify); }

    void use_servers(const std::vector<std::uint16_t> &ports)
    {
        ASSERT_OK(xq_dns_resolver_set_ns(resolver, std::vector<xq_str>(ports.size(), "127.0.0.1"), ports));
    }

    int poll_sockets() { return xq_ioqueue_poll(sockets.get(), std::chrono::milliseconds{1}); }

    /// Lets the resolver read one datagram.
    void deliver()
    {
        ASSERT_TRUE(wait_until([this] { return poll_sockets() > 0; }));
    }

    void pass(std::chrono::milliseconds time)
    {
        clock.advance(time);
        xq_timer_heap_poll(timers.get(), nullptr);
    }

    /// Has the server answer its next query.
    void answer(std::vector<std::string> answers, unsigned response_code = 0)
    {
        dns_wire::message response = server.await_query();
        response.flags |= response_code;
        response.answers = std::move(answers);
        server.respond(response);
        deliver();
    }

    runtime stack;
    steered_clock clock;
    steered_random random;
    log_capture log;
    owned<xq_timer_heap, xq_timer_heap_destroy> timers;
    owned<xq_ioqueue, xq_ioqueue_destroy> sockets;
    scripted_name_server server;
    xq_dns_resolver *resolver = nullptr;
};

} // namespace xq::test
