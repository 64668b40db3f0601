/*
 * Drives the library from the test's own calls: sockets and timers are served when a test polls,
 * and timers come due as it moves the steered clock. The constructor builds the timer heap, the
 * socket queue and the configuration that ties them together, and the destructor waits for the
 * pools made since then to be released. For the other side of a conversation, builders add
 * attributes to a message in a pool and encode it on demand, while the readers turn a missing
 * attribute into a plain value that a test can compare.
 */
#include <nat/tests/nat_fixture.hpp>

#include <tests/support/dnsmasq.hpp>
#include <xqlib-util/errors.hpp>

namespace xq::test {

using xqnath::find_attr;

stun_builder &stun_builder::text(xq_stun_attr_type type, xq_str value)
{
    EXPECT_OK(xq_stun_msg_add_string_attr(pool_, msg_, type, value));
    return *this;
}

stun_builder &stun_builder::u32(xq_stun_attr_type type, std::uint32_t value)
{
    EXPECT_OK(xq_stun_msg_add_uint_attr(pool_, msg_, type, value));
    return *this;
}

stun_builder &stun_builder::u64(xq_stun_attr_type type, std::uint64_t value)
{
    EXPECT_OK(xq_stun_msg_add_uint64_attr(pool_, msg_, type, value));
    return *this;
}

// The attribute's descriptor decides whether the address is masked, so callers pass it plain. The
// type must have a descriptor, as the pointer is used unchecked.
stun_builder &stun_builder::address(xq_stun_attr_type type, const xq_sockaddr &value)
{
    EXPECT_OK(xq_stun_msg_add_sockaddr_attr(pool_, msg_, type, xq_stun_find_attr_desc(type)->xor_ed, value));
    return *this;
}

// Takes a bare number so that tests can add types that have no name, such as 0x8001.
stun_builder &stun_builder::binary(std::uint16_t type, xq_str value)
{
    EXPECT_OK(xq_stun_msg_add_binary_attr(pool_, msg_, static_cast<xq_stun_attr_type>(type), as_bytes(value)));
    return *this;
}

stun_builder &stun_builder::flag(xq_stun_attr_type type)
{
    EXPECT_OK(xq_stun_msg_add_empty_attr(pool_, msg_, type));
    return *this;
}

// Fixes the place of MESSAGE-INTEGRITY among the attributes, but the key is just kept here and
// used when wire() encodes.
stun_builder &stun_builder::sign(xq_str key)
{
    key_ = key;
    EXPECT_OK(xq_stun_msg_add_msgint_attr(pool_, msg_));
    return *this;
}

std::string stun_builder::wire() const
{
    std::array<std::uint8_t, 8000> buffer;
    bytes packet;
    EXPECT_OK(xq_stun_msg_encode(msg_, buffer, key_, &packet));
    return std::string{as_str(packet)};
}

std::string text_of(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    if (const auto *attr = find_attr<xq_stun_binary_attr>(msg, type))
        return std::string{as_str(attr->data)};
    const auto *attr = find_attr<xq_stun_string_attr>(msg, type);
    return attr ? std::string{attr->value} : "";
}

// The wider result keeps -1 apart from every 32-bit value.
std::int64_t number_of(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    const auto *attr = find_attr<xq_stun_uint_attr>(msg, type);
    return attr ? std::int64_t{attr->value} : -1;
}

xq_sockaddr address_of(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    const auto *attr = find_attr<xq_stun_sockaddr_attr>(msg, type);
    return attr ? attr->address : xq_sockaddr{};
}

int error_of(const xq_stun_msg &msg)
{
    const xq_stun_errcode_attr *attr = xqnath::find_error_code(msg);
    return attr ? attr->code : 0;
}

bool has(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    return xq_stun_msg_find_attr(msg, type) != nullptr;
}

std::string extended(std::string message, const std::string &more)
{
    message += more;
    // The length field is the big-endian pair at bytes 2 and 3 and leaves out the 20-byte header:
    // a 24-byte message with 2 bytes appended gets 6. No padding is added, so malformed bodies can
    // be made too.
    const auto length = static_cast<std::uint16_t>(message.size() - XQ_STUN_HEADER_SIZE);
    byte_writer{as_mutable_bytes(message).subspan(2)}.be16(length);
    return message;
}

xq_stun_auth_cred password_credential(xq_str realm, xq_str username, xq_str password)
{
    return {.static_cred = {.realm = realm, .username = username, .data = password}};
}

nat_test::nat_test(steered_clock::mode clock_mode) : clock{clock_mode}
{
    xq_lock *heap_lock = nullptr;
    EXPECT_OK(xqlib_util_init());
    EXPECT_OK(xqnath_init());
    EXPECT_OK(xq_timer_heap_create(stack.pool(), 64, timers.out()));
    EXPECT_OK(xq_lock_create_recursive_mutex(stack.pool(), "timers", &heap_lock));
    xq_timer_heap_set_lock(timers.get(), heap_lock, true);
    EXPECT_OK(xq_ioqueue_create(stack.pool(), XQ_IOQUEUE_MAX_HANDLES, sockets.out()));

    config = {.pool_factory = stack.factory(), .ioqueue = sockets.get(), .timer_heap = timers.get()};
    // Counted last, so that the fixture's own pools are part of the baseline.
    own_pools_ = stack.pools_in_use();
}

nat_test::~nat_test()
{
    // The resolver has to go first, or its pools would keep the count above the baseline.
    if (resolver_)
        xq_dns_resolver_destroy(resolver_, true);
    EXPECT_TRUE(pass_until([this] { return stack.pools_in_use() == own_pools_; }));
}

void nat_test::poll()
{
    // Adding the two counts makes both polls run in each round. The loop goes on until neither
    // finds work, because a packet may start a timer that is already due, and a timer may send a
    // packet.
    while (xq_ioqueue_poll(sockets.get(), 0ms) + static_cast<int>(xq_timer_heap_poll(timers.get(), nullptr)) > 0) {
    }
}

// The steered clock is not moved here, so no time-out comes closer while a real peer answers.
bool nat_test::poll_until(const std::function<bool()> &condition)
{
    return wait_until([&] {
        poll();
        return condition();
    });
}

void nat_test::pass(std::chrono::milliseconds time)
{
    static_cast<void>(pass_until([] { return false; }, time));
}

bool nat_test::pass_until(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    constexpr auto step = 10ms;
    poll();
    // The condition is tested before the limit, so one that comes true on the last step still
    // counts. A limit of 25 ms gives two steps, then fails with 5 ms left.
    for (; !condition(); limit -= step) {
        if (limit < step)
            return false;
        jump(step);
    }
    return true;
}

// Timers that fall due along the way all run at the end, when the clock already shows the later
// time.
void nat_test::jump(std::chrono::milliseconds time)
{
    clock.advance(time);
    poll();
}

// Call it at most once in a test, as the destructor destroys just the latest resolver.
xq_dns_resolver *nat_test::use_resolver(std::uint16_t port)
{
    const xq_str host = dnsmasq::ip;
    EXPECT_OK(xq_dns_resolver_create(stack.factory(), nullptr, 0, timers.get(), sockets.get(), &resolver_));
    EXPECT_OK(xq_dns_resolver_set_ns(resolver_, {&host, 1}, {&port, 1}));
    return resolver_;
}

stun_builder nat_test::message(std::uint16_t type, std::uint32_t magic)
{
    xq_stun_msg *msg = nullptr;
    EXPECT_OK(xq_stun_msg_create(stack.pool(), type, magic, nullptr, &msg));
    return {stack.pool(), msg};
}

stun_builder nat_test::response_to(const xq_stun_msg &request, int error_code)
{
    xq_stun_msg *msg = pool_new<xq_stun_msg>(stack.pool());
    EXPECT_OK(xq_stun_msg_create_response(stack.pool(), request, error_code, {}, &msg));
    return {stack.pool(), msg};
}

// The message lives in the fixture's pool, so the reference stays good for the rest of the test.
// The packet must be exactly one whole datagram.
const xq_stun_msg &nat_test::decoded(const std::string &packet)
{
    xq_stun_msg *msg = pool_new<xq_stun_msg>(stack.pool());
    EXPECT_OK(xq_stun_msg_decode(stack.pool(), as_bytes(packet), XQ_STUN_CHECK_PACKET | XQ_STUN_IS_DATAGRAM, &msg,
                                 nullptr, nullptr));
    return *msg;
}

} // namespace xq::test
