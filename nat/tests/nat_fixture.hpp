// What the library's tests share: an event loop on a steered clock, and STUN messages to play the other side with.
#pragma once

#include <tests/support/hex.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xq/ioqueue.hpp>
#include <xq/timer.hpp>
#include <xqlib-util/dns/resolver.hpp>
#include <xqnath/stun/auth.hpp>
#include <xqnath/stun/config.hpp>
#include <xqnath/stun/wire.hpp>

#include <functional>
#include <string>
#include <vector>

namespace xq::test {

using namespace std::literals;

/// Builds a message in a chain of calls.
class stun_builder {
public:
    stun_builder(xq_pool *pool, xq_stun_msg *msg) : pool_{pool}, msg_{msg} {}

    stun_builder &text(xq_stun_attr_type type, xq_str value);
    stun_builder &u32(xq_stun_attr_type type, std::uint32_t value);
    stun_builder &u64(xq_stun_attr_type type, std::uint64_t value);
    stun_builder &address(xq_stun_attr_type type, const xq_sockaddr &value);
    stun_builder &binary(std::uint16_t type, xq_str value);
    stun_builder &flag(xq_stun_attr_type type);
    stun_builder &sign(xq_str key);
    stun_builder &fingerprint() { return u32(XQ_STUN_ATTR_FINGERPRINT, 0); }

    xq_stun_msg *msg() const { return msg_; }
    std::string wire() const;
    operator std::string() const { return wire(); }

private:
    xq_pool *pool_;
    xq_stun_msg *msg_;
    std::string key_;
};

// An attribute's value, or else nothing, -1, an address without a family or 0.
std::string text_of(const xq_stun_msg &msg, xq_stun_attr_type type);
std::int64_t number_of(const xq_stun_msg &msg, xq_stun_attr_type type);
xq_sockaddr address_of(const xq_stun_msg &msg, xq_stun_attr_type type);
int error_of(const xq_stun_msg &msg);

bool has(const xq_stun_msg &msg, xq_stun_attr_type type);

/// Appends bytes to an encoded message, and makes its length count them.
std::string extended(std::string message, const std::string &more);

xq_stun_auth_cred password_credential(xq_str realm, xq_str username, xq_str password);

/// Everything that a test made must have freed itself within a minute of its end.
class nat_test : public testing::Test {
protected:
    explicit nat_test(steered_clock::mode clock_mode = steered_clock::frozen);
    ~nat_test() override;

    /// Handles what has arrived and what is due.
    void poll();
    /// Polls in real time.
    [[nodiscard]] bool poll_until(const std::function<bool()> &condition);
    /// Moves the clock on in steps of 10 ms, polling after each.
    void pass(std::chrono::milliseconds time);
    [[nodiscard]] bool pass_until(const std::function<bool()> &condition, std::chrono::milliseconds limit = 60s);
    /// Moves the clock on in one step.
    void jump(std::chrono::milliseconds time);

    /// Asks the dnsmasq fixture's address.
    xq_dns_resolver *use_resolver(std::uint16_t port = XQ_DNS_PORT);

    stun_builder message(std::uint16_t type, std::uint32_t magic = XQ_STUN_MAGIC);
    stun_builder response_to(const xq_stun_msg &request, int error_code = 0);
    const xq_stun_msg &decoded(const std::string &packet);

    runtime stack;
    steered_clock clock;
    owned<xq_timer_heap, xq_timer_heap_destroy> timers;
    owned<xq_ioqueue, xq_ioqueue_destroy> sockets;
    xq_stun_config config;

private:
    xq_dns_resolver *resolver_ = nullptr;
    std::size_t own_pools_ = 0;
};

} // namespace xq::test
