/*
 * Runs a SIP endpoint on loopback with a UDP transport and, on request, a TCP one on the same
 * port. Without workers, events are handled when the test polls, through settle() and the methods
 * built on it, so the caller decides when messages and timers run. start_workers() hands the
 * polling to threads, which must be joined before the endpoint is destroyed.
 */
#include <sip-core/tests/support/sip_endpoint.hpp>

#include <xqlib-util/dns/resolver.hpp>
#include <xqlib-util/errors.hpp>
#include <xqsip/transport/tcp_transport.hpp>
#include <xqsip/transport/udp_transport.hpp>

using namespace std::chrono_literals;

namespace xq::test {

sip_endpoint::sip_endpoint(const sip_endpoint_options &options)
{
    EXPECT_OK(xqlib_util_init());
    EXPECT_OK(xqsip_endpt_create(runtime_.factory(), "test", &endpoint_));
    EXPECT_OK(xqsip_tsx_layer_init_module(endpoint_));
    EXPECT_OK(xqsip_ua_init_module(endpoint_, options.ua));

    xq_sock sock = XQ_INVALID_SOCKET;
    xq_sockaddr bound;
    EXPECT_OK(xq_sock_socket(XQ_AF_INET, XQ_SOCK_DGRAM, 0, &sock));
    EXPECT_OK(xq_sock_bind(sock, loopback(options.port)));
    // The bound address is read back, so if options.port is 0, the port the system picked is the
    // one published and reused for TCP.
    EXPECT_OK(xq_sock_getsockname(sock, &bound));
    const xqsip_host_port published{"127.0.0.1", xq_sockaddr_get_port(bound)};
    EXPECT_OK(xqsip_udp_transport_attach(tpmgr(), XQSIP_TRANSPORT_UDP, sock, published, 1, &udp_));

    if (!options.tcp)
        return;
    // Nagle's algorithm would hold a message back in real time, which the steered clock knows nothing of.
    const int on = 1;
    const xq_sockopt no_delay{XQ_SOL_TCP, XQ_TCP_NODELAY, {reinterpret_cast<const std::uint8_t *>(&on), sizeof on}};
    EXPECT_OK(xqsip_tcp_transport_start(tpmgr(), {.bind_addr = bound, .sockopt_params = {no_delay}}, &tcp_));
}

void sip_endpoint::destroy()
{
    // Workers use endpoint_ in their loop, so they are joined before it goes. Setting it to null
    // afterwards lets destroy() be called again.
    stop_workers();
    if (endpoint_)
        xqsip_endpt_destroy(endpoint_);
    endpoint_ = nullptr;
}

std::string sip_endpoint::uri(const std::string &user) const
{
    return "sip:" + user + '@' + address_text{address()}.c_str();
}

void sip_endpoint::use_name_server(std::uint16_t port)
{
    const xq_str host = "127.0.0.1";
    xq_dns_resolver *dns = nullptr;
    ASSERT_OK(xqsip_endpt_create_resolver(endpoint_, &dns));
    EXPECT_OK(xq_dns_resolver_set_ns(dns, {&host, 1}, {&port, 1}));
    EXPECT_OK(xqsip_endpt_set_resolver(endpoint_, dns));
}

void sip_endpoint::settle()
{
    // A poll also comes back empty when it was woken to look at its sockets anew.
    for (unsigned quiet_polls = 0; quiet_polls < 2;) {
        // Counts of 0, 3, 0, 0 take four polls, because work resets the run of quiet ones.
        unsigned count = 0;
        EXPECT_OK(xqsip_endpt_handle_events(endpoint_, 0ms, &count));
        quiet_polls = count == 0 ? quiet_polls + 1 : 0;
    }
}

bool sip_endpoint::run_until(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    return wait_until(
        [&] {
            settle();
            return condition();
        },
        limit);
}

void sip_endpoint::advance(steered_clock &clock, std::chrono::milliseconds duration, std::chrono::milliseconds step)
{
    settle();
    // 2500 ms in steps of 1000 ms become 1000, 1000 and 500. Settling after each step lets a timer
    // started in one step expire in a later one.
    for (auto left = duration; left > 0ms; left -= step) {
        clock.advance(std::min(step, left));
        settle();
    }
}

void sip_endpoint::start_workers(unsigned count)
{
    // Cleared before the threads start, or they would leave their loop at once. The count is a
    // total: with two running, start_workers(3) adds one.
    quit_ = false;
    while (workers_.size() < count)
        workers_.emplace_back([this] {
            while (!quit_)
                xqsip_endpt_handle_events(endpoint_, 10ms);
        });
}

void sip_endpoint::stop_workers()
{
    quit_ = true;
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
}

bool sip_endpoint::is_idle() const
{
    // The UDP transport from the constructor stays, so one transport still counts as idle.
    return xqsip_tsx_layer_get_tsx_count() == 0 && xqsip_ua_get_dlg_set_count() == 0 &&
           xqsip_tpmgr_get_transport_count(tpmgr()) <= 1;
}

testing::AssertionResult sip_endpoint::drain(steered_clock &clock)
{
    settle();
    // Passes at most 700 seconds of steered time, one by one, and stops as soon as the endpoint is
    // idle.
    for (auto passed = 0s; passed < 700s && !is_idle(); passed += 1s)
        advance(clock, 1s, 1s);
    if (is_idle())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << xqsip_tsx_layer_get_tsx_count() << " transactions, "
                                       << xqsip_ua_get_dlg_set_count() << " dialog sets and "
                                       << xqsip_tpmgr_get_transport_count(tpmgr()) << " transports are left";
}

} // namespace xq::test
