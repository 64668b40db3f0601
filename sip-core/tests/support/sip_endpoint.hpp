// A running SIP endpoint. The transaction and UA layers exist once in a process, so a flow between two parties has both
// on this one endpoint, which talks to itself over loopback, or a scripted_peer on the other side.
#pragma once

#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <tests/support/wait.hpp>
#include <xqsip/dialog/ua_layer.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace xq::test {

struct sip_endpoint_options {
    /// For UDP and TCP.
    std::uint16_t port = 5060;
    bool tcp = true;
    xqsip_ua_init_param ua;
};

/// It has a runtime, both layers and transports on 127.0.0.1. Nothing happens until it is polled or has workers. When
/// it goes, the test fails if a pool is left.
class sip_endpoint {
public:
    explicit sip_endpoint(const sip_endpoint_options &options = {});
    ~sip_endpoint() { destroy(); }
    sip_endpoint(const sip_endpoint &) = delete;
    sip_endpoint &operator=(const sip_endpoint &) = delete;

    /// Stops the modules now, while whatever their callbacks touch still exists.
    void destroy();

    xqsip_endpoint *get() const { return endpoint_; }
    xqsip_tpmgr *tpmgr() const { return xqsip_endpt_get_tpmgr(endpoint_); }
    xqsip_transport *udp() const { return udp_; }
    xqsip_tpfactory *tcp() const { return tcp_; }
    xq_pool *pool() const { return runtime_.pool(); }
    std::size_t pools_in_use() const { return runtime_.pools_in_use(); }

    xq_sockaddr address() const { return udp_->local_addr; }
    /// "sip:USER@127.0.0.1:5060".
    std::string uri(const std::string &user) const;

    /// Resolves names through the server on that port of 127.0.0.1.
    void use_name_server(std::uint16_t port = 53);

    /// Handles whatever is due or has arrived, and what follows from that, without waiting.
    void settle();
    /// Handles events until the condition holds; false when that takes too long in real time.
    [[nodiscard]] bool run_until(const std::function<bool()> &condition, std::chrono::milliseconds limit = patience);
    /// Lets time pass in steps, and settles after each.
    void advance(steered_clock &clock, std::chrono::milliseconds duration,
                 std::chrono::milliseconds step = std::chrono::milliseconds{100});

    void start_workers(unsigned count);
    void stop_workers();

    /// Whether no transaction, dialog or TCP connection is left.
    bool is_idle() const;
    /// Lets time pass until it is idle, for at most the ten minutes that an unused connection stays.
    [[nodiscard]] testing::AssertionResult drain(steered_clock &clock);

private:
    runtime runtime_;
    xqsip_endpoint *endpoint_ = nullptr;
    xqsip_transport *udp_ = nullptr;
    xqsip_tpfactory *tcp_ = nullptr;
    std::vector<std::thread> workers_;
    std::atomic<bool> quit_ = false;
};

} // namespace xq::test
