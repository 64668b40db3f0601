/*
 * Drives the I/O queue and the active sockets over loopback, first from one thread and then from
 * several. Most tests register a socket through the fixture, start an operation and poll until a
 * callback has recorded the outcome. The last two add worker threads that poll while other threads
 * send, close and destroy, and read their totals after those workers have been joined. Clock and
 * random numbers are steered where a result depends on them.
 */
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xq/activesock.hpp>
#include <xq/lock_guard.hpp>
#include <xq/timer.hpp>

#include <future>
#include <thread>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

// Port 0 in the default address lets the system pick a free port; `address_of` then tells which.
// EXPECT is used because ASSERT needs a function that returns void.
xq::owned_sock bound_socket(int type, const xq_sockaddr &local = loopback(0))
{
    xq::owned_sock sock;
    EXPECT_OK(xq_sock_socket(local.family(), type, 0, sock.out()));
    EXPECT_OK(xq_sock_bind(sock.get(), local));
    return sock;
}

xq_sockaddr address_of(xq_sock sock)
{
    xq_sockaddr local;
    EXPECT_OK(xq_sock_getsockname(sock, &local));
    return local;
}

/// Threads that repeat a step for as long as they live.
class workers {
public:
    // Each thread holds its own copy of the step, but whatever the step refers to must outlive
    // this object. Destroying the threads requests a stop and joins them, so a step has to return
    // within a bounded time.
    workers(int count, const std::function<void()> &step)
    {
        while (count-- > 0)
            threads_.emplace_back([step](const std::stop_token &stop) {
                while (!stop.stop_requested())
                    step();
            });
    }

private:
    std::vector<std::jthread> threads_;
};

class IoQueue : public testing::Test {
protected:
    IoQueue() { EXPECT_OK(xq_ioqueue_create(pool, XQ_IOQUEUE_MAX_HANDLES, &queue)); }
    // Runs before the members are destroyed, so the queue goes while `started` and its pool still
    // exist.
    ~IoQueue() override { xq_ioqueue_destroy(queue); }

    /// Registers the socket; each completion's result goes to `results`.
    xq_ioqueue_key *add(xq::owned_sock sock)
    {
        // Captures nothing, so that it converts to a plain function pointer. The fixture is found
        // through the key's user data instead.
        constexpr auto note = [](xq_ioqueue_key *key, xq_ioqueue_op_key *, xq_ssize result) {
            static_cast<IoQueue *>(xq_ioqueue_get_user_data(key))->results.push_back(result);
        };
        constexpr xq_ioqueue_callback callbacks{
            .on_read_complete = note,
            .on_write_complete = note,
            .on_connect_complete = [](xq_ioqueue_key *key,
                                      xq_status status) { decltype(note){}(key, nullptr, status); },
        };
        xq_ioqueue_key *key = nullptr;
        // Ownership passes to the key only on success. After a failure `sock` still owns the
        // descriptor and the caller gets a null key.
        if (xq_ioqueue_register_sock(queue, sock.get(), this, callbacks, &key) == XQ_SUCCESS)
            sock.release();
        return key;
    }

    bool poll_until(const std::function<bool()> &condition)
    {
        // A negative poll result counts as "not yet", and the condition is looked at only after a
        // poll that did not fail.
        return wait_until([&] { return xq_ioqueue_poll(queue, 0ms) >= 0 && condition(); });
    }

    // Declaration order matters: the pool pointer is taken from `started`, and the constructor
    // body then creates the queue from that pool.
    runtime started;
    xq_pool *pool = started.pool();
    xq_ioqueue *queue = nullptr;
    xq_ioqueue_op_key op;
    std::uint8_t buffer[64];
    std::vector<xq_ssize> results;
};

TEST_F(IoQueue, AKeyComesBackHalfASecondAfterItsSocketCloses)
{
    steered_clock clock;
    std::vector<xq_ioqueue_key *> keys;
    // Fills the queue until registration fails, which must happen after 64 keys.
    while (xq_ioqueue_key *key = add(bound_socket(XQ_SOCK_DGRAM)))
        keys.push_back(key);
    ASSERT_EQ(keys.size(), 64u);

    EXPECT_OK(xq_ioqueue_unregister(keys[0]));
    // At 499 ms the closed key is still held back and no other is free, so adding fails. One more
    // millisecond makes it 500 and the same key is handed out again, which is why the final loop
    // may unregister keys[0] as well.
    clock.advance(499ms);
    EXPECT_FALSE(add(bound_socket(XQ_SOCK_DGRAM)));
    clock.advance(1ms);
    EXPECT_EQ(add(bound_socket(XQ_SOCK_DGRAM)), keys[0]);
    for (xq_ioqueue_key *key : keys)
        xq_ioqueue_unregister(key);
}

TEST_F(IoQueue, AClosedKeyReportsAndStartsNothing)
{
    xq_ioqueue_key *key = add(bound_socket(XQ_SOCK_DGRAM));
    EXPECT_EQ(xq_ioqueue_recv(key, &op, buffer, nullptr, 0), XQ_EPENDING);
    // The operation key is still in use by the pending receive, so it can't start another.
    EXPECT_EQ(xq_ioqueue_recv(key, &op, buffer, nullptr, 0), XQ_EBUSY);
    EXPECT_OK(xq_ioqueue_unregister(key));

    // Opened right after the close, this socket is likely to get the same descriptor number. A
    // late use of the old key must therefore neither close it nor send through it, and the pending
    // receive must end without a callback.
    udp_peer heir_to_the_descriptor;
    EXPECT_OK(xq_ioqueue_unregister(key));
    EXPECT_EQ(xq_ioqueue_sendto(key, &op, buffer, 0, heir_to_the_descriptor.address()), XQ_ECANCELLED);
    EXPECT_EQ(xq_ioqueue_poll(queue, 0ms), 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(IoQueue, OneDatagramInTenLeavesTwice)
{
    // The two numbers decide the two sends: with 20 the first datagram goes out twice, with 21 the
    // second goes out once.
    const steered_random random{{20, 21}};
    udp_peer peer;
    xq_ioqueue_key *key = add(bound_socket(XQ_SOCK_DGRAM));
    for (const char *text : {"twice", "once"})
        EXPECT_OK(xq_ioqueue_sendto(key, &op, xq::as_bytes(text), 0, peer.address()));

    for (const char *text : {"twice", "twice", "once"})
        EXPECT_EQ(peer.receive(), text);
    // Shows that there was no fourth datagram.
    EXPECT_FALSE(peer.receive(0ms));
    xq_ioqueue_unregister(key);
}

TEST_F(IoQueue, AReceiveQueuedMeanwhileEndsALongWait)
{
    // A second operation key is needed, because `op` serves the other receive. This one gets no
    // data and just gives the poller something to wait for.
    xq_ioqueue_op_key idle_op;
    xq_ioqueue_key *idle = add(bound_socket(XQ_SOCK_DGRAM));
    EXPECT_EQ(xq_ioqueue_recv(idle, &idle_op, buffer, nullptr, 0), XQ_EPENDING);
    auto poller = std::async(std::launch::async, [&] {
        // Goes on until a poll reports something other than a timeout.
        while (xq_ioqueue_poll(queue, XQ_TIMER_NO_DELAY_LIMIT) == 0) {
        }
    });

    udp_peer peer;
    xq::owned_sock sock = bound_socket(XQ_SOCK_DGRAM);
    // The datagram is sent before the socket joins the queue, so it can be waiting when the
    // receive starts. XQ_IOQUEUE_ALWAYS_ASYNC keeps the receive from finishing on the spot, and
    // the result has to come through the poller.
    peer.send(address_of(sock.get()), "abc");
    xq_ioqueue_key *key = add(std::move(sock));
    xq_sockaddr source;
    EXPECT_EQ(xq_ioqueue_recvfrom(key, &op, buffer, nullptr, XQ_IOQUEUE_ALWAYS_ASYNC, &source), XQ_EPENDING);

    // Blocks until the poller has ended, which would take too long if the new receive did not wake
    // it. It also makes reading `results` here free of races, as that vector has no lock.
    poller.get();
    EXPECT_EQ(results, std::vector<xq_ssize>{3});
    EXPECT_EQ(source, peer.address());
    xq_ioqueue_unregister(key);
    xq_ioqueue_unregister(idle);
}

TEST_F(IoQueue, ARefusedConnectIsReported)
{
    xq_ioqueue_key *key = add(bound_socket(XQ_SOCK_STREAM));
    // Keeps the port occupied without listening, so the connection is refused and no other program
    // can take the port meanwhile.
    const xq::owned_sock not_listening = bound_socket(XQ_SOCK_STREAM);
    ASSERT_EQ(xq_ioqueue_connect(key, address_of(not_listening.get())), XQ_EPENDING);
    ASSERT_TRUE(poll_until([&] { return !results.empty(); }));
    EXPECT_EQ(results[0], xq_status_from_os(ECONNREFUSED));
    xq_ioqueue_unregister(key);
}

TEST_F(IoQueue, AnActiveSocketAcceptsKeepsTheRemainderAndSeesTheEnd)
{
    struct server {
        xq_pool *pool;
        xq_ioqueue *queue;
        xq_activesock *connection = nullptr;
        std::vector<std::string> lines;
    } state{pool, queue};

    static constexpr auto on_read = [](xq_activesock *sock, xq::mutable_bytes data, xq_status status,
                                       std::size_t *rest) {
        auto *self = static_cast<server *>(xq_activesock_get_user_data(sock));
        // Without a newline, rfind gives npos and adding one wraps to 0, so everything is kept as
        // remainder. For "one\ntw" the value is 4: "one\n" is recorded, "tw" moves to the front of
        // the buffer and the remainder is 2, so that the next data is appended to it.
        const std::size_t line = xq::as_str(data).view().rfind('\n') + 1;
        self->lines.emplace_back(status == XQ_EEOF ? "end" : xq::as_str(data).substr(0, line));
        *rest = xq_str_copy(xq::as_chars(data), xq::as_str(data).substr(line)).size();
        return true;
    };
    // Needs no capture, since `on_read` is static and the rest is reached through the user data.
    // The accepted connection gets the same `server` as its own user data.
    const auto on_accept = [](xq_activesock *listener, xq_sock accepted, const xq_sockaddr &) {
        auto *self = static_cast<server *>(xq_activesock_get_user_data(listener));
        EXPECT_OK(xq_activesock_create(self->pool, accepted, XQ_SOCK_STREAM, nullptr, self->queue,
                                       {.on_data_read = on_read}, self, &self->connection));
        EXPECT_OK(xq_activesock_start_read_alloc(self->connection, self->pool, 64, 0));
        // Reading may be started once per active socket.
        EXPECT_EQ(xq_activesock_start_read_alloc(self->connection, self->pool, 64, 0), XQ_EINVALIDOP);
        return true;
    };

    const xq_sock sock = bound_socket(XQ_SOCK_STREAM).release();
    xq_activesock *listener = nullptr;
    ASSERT_OK(xq_sock_listen(sock, 5));
    ASSERT_OK(xq_activesock_create(pool, sock, XQ_SOCK_STREAM, nullptr, queue, {.on_accept_complete = on_accept},
                                   &state, &listener));
    ASSERT_OK(xq_activesock_start_accept(listener, pool));

    tcp_peer client{address_of(sock)};
    client.send("one\ntw");
    // Waiting here keeps the two sends apart. If they arrived together, "one\ntwo\n" would be
    // recorded as one element.
    ASSERT_TRUE(poll_until([&] { return state.lines.size() == 1; }));
    client.send("o\n");
    client.close();
    ASSERT_TRUE(poll_until([&] { return state.lines.size() == 3; }));
    EXPECT_EQ(state.lines, (std::vector<std::string>{"one\n", "two\n", "end"}));
    xq_activesock_close(state.connection);
    xq_activesock_close(listener);
}

TEST_F(IoQueue, TwoThreadsMessagesCrossATinyBufferWhole)
{
    constexpr std::size_t message_size = 30'000;
    constexpr std::size_t messages_each = 20;
    // Static because `on_sent` can't capture, and therefore reset at the start of each run.
    static std::atomic<std::size_t> completed;
    completed = 0;

    tcp_listener listener;
    const xq_sock sock = bound_socket(XQ_SOCK_STREAM).release();
    // Asks for the smallest send buffer the system grants, so that a message of 30,000 bytes has
    // to go out in several pieces.
    ASSERT_OK(xq_sock_setsockopt(sock, XQ_SOL_SOCKET, XQ_SO_SNDBUF, 1));
    ASSERT_OK(xq_sock_setsockopt(sock, XQ_SOL_TCP, XQ_TCP_NODELAY, 1));
    ASSERT_OK(xq_sock_connect(sock, listener.address()));
    tcp_peer receiver = listener.accept().value();

    // Reports the whole message length, not the size of the last piece.
    const auto on_sent = [](xq_activesock *, xq_ioqueue_op_key *, xq_ssize sent) {
        EXPECT_EQ(sent, xq_ssize{message_size});
        ++completed;
        return true;
    };
    xq_activesock *active = nullptr;
    ASSERT_OK(
        xq_activesock_create(pool, sock, XQ_SOCK_STREAM, nullptr, queue, {.on_data_sent = on_sent}, nullptr, &active));

    const std::string messages[] = {std::string(message_size, 'a'), std::string(message_size, 'b')};
    xq_ioqueue_op_key ops[2][messages_each];
    const auto send_all = [&](int sender) {
        // A send that finishes at once is counted here, one that stays pending is counted in
        // `on_sent`. The operation keys and messages live outside the thread, because a pending
        // send still needs them after this loop.
        for (xq_ioqueue_op_key &each : ops[sender])
            completed += xq_activesock_send(active, &each, xq::as_bytes(messages[sender]), nullptr, 0) == XQ_SUCCESS;
    };

    std::string stream;
    {
        // The senders are declared last and so joined first, while the pollers are still there to
        // finish pending sends.
        const workers pollers{3, [&] { xq_ioqueue_poll(queue, 10ms); }};
        const std::jthread first{send_all, 0}, second{send_all, 1};
        while (stream.size() < 2 * messages_each * message_size)
            stream += receiver.receive().value();
    }
    EXPECT_EQ(completed, 2 * messages_each);
    // The first byte at each message boundary picks the expected text, 'a' giving index 0 and 'b'
    // index 1. A piece of the other message inside the 30,000 bytes makes the comparison fail.
    for (std::size_t at = 0; at < stream.size(); at += message_size)
        ASSERT_TRUE(stream.substr(at, message_size) == messages[stream[at] - 'a']) << "interleaved at " << at;
    xq_activesock_close(active);
}

/// A socket and a timer in one group, as the objects of the upper layers have them.
struct churned_object {
    struct totals {
        std::atomic<int> destroyed = 0;
        std::atomic<int> datagrams = 0;
        std::atomic<int> timers_ended = 0;
    };

    // Points outside the object's pool, so the totals survive the object.
    totals *counts;
    xq_pool *pool;
    xq_group_lock *lock = nullptr;
    xq_activesock *sock = nullptr;
    xq_timer_entry timer;
    std::uint32_t numbers_seen = 0;

    static bool on_datagram(xq_activesock *sock, xq::mutable_bytes data, const xq_sockaddr &, xq_status)
    {
        auto *self = static_cast<churned_object *>(xq_activesock_get_user_data(sock));
        const xq::lock_guard guard{self->lock};
        // Each datagram carries its number, 0 to 7, and sets that bit. The lock is needed because
        // several receives are outstanding and callbacks may run on different threads.
        EXPECT_FALSE(self->numbers_seen & 1u << data[0]) << "a completion came twice";
        self->numbers_seen |= 1u << data[0];
        ++self->counts->datagrams;
        return true;
    }

    static void on_timer(xq_timer_heap *, xq_timer_entry *entry)
    {
        auto *self = static_cast<churned_object *>(entry->user_data);
        const xq::lock_guard guard{self->lock};
        // Counted before the claim, so that a callback which has begun but loses the entry to a
        // cancel still enters the total.
        ++self->counts->timers_ended;
        if (xq_timer_entry_claim(entry))
            xq_activesock_close(self->sock);
    }

    static void on_destroy(void *member)
    {
        auto *self = static_cast<churned_object *>(member);
        ++self->counts->destroyed;
        // The object lies in this pool, so releasing it comes last and `self` must not be touched
        // afterwards.
        xq_pool_release(self->pool);
    }
};

TEST_F(IoQueue, ObjectsComeAndGoWhileSeveralThreadsPoll)
{
    constexpr int rounds = 600;
    constexpr std::uint8_t burst = 8;

    steered_clock clock{steered_clock::running};
    xq_timer_heap *heap = nullptr;
    xq_lock *heap_lock = nullptr;
    ASSERT_OK(xq_timer_heap_create(pool, 0, &heap));
    ASSERT_OK(xq_lock_create_recursive_mutex(pool, nullptr, &heap_lock));
    // The heap is used by this thread and by the pollers, so it needs a lock.
    xq_timer_heap_set_lock(heap, heap_lock, true);

    churned_object::totals counts;
    udp_peer sender;
    const auto churn = [&](int round) {
        xq_pool *own = xq_pool_create(started.factory(), "churn%p", 1024, 1024);
        auto *object = xq::pool_new<churned_object>(own, &counts, own);
        ASSERT_OK(xq_group_lock_create_with_handler(own, object, churned_object::on_destroy, &object->lock));
        // Keeps the object alive until the end of the round, even if the timer closes the socket
        // first. Being declared before the last guard, it is dropped after that guard has
        // unlocked.
        const xq::group_ref creator{object->lock};

        // A port of its own for each round, 20000 to 20599, keeps late datagrams from reaching a
        // later object.
        const xq_sock sock = bound_socket(XQ_SOCK_DGRAM, loopback(20000 + round)).release();
        const xq_activesock_cfg cfg{.group_lock = object->lock, .async_count = 3, .concurrency = round % 2 == 0};
        ASSERT_OK(xq_activesock_create(own, sock, XQ_SOCK_DGRAM, &cfg, queue,
                                       {.on_data_recvfrom = churned_object::on_datagram}, object, &object->sock));
        ASSERT_OK(xq_activesock_start_recvfrom(object->sock, own, 16, 0));

        // Now and then every datagram is awaited, to show that none is lost.
        for (std::uint8_t number = 0; number < burst; ++number)
            sender.send(loopback(20000 + round), xq::bytes{&number, 1});
        // Rounds 0 and 1 of every ten wait for all eight bits, that is 255. One is even and one
        // odd, so both settings of `concurrency` are covered.
        if (round % 10 < 2) {
            EXPECT_TRUE(wait_until([&] {
                const xq::lock_guard guard{object->lock};
                return object->numbers_seen == (1u << burst) - 1;
            }));
        }

        xq_timer_entry_init(&object->timer, 0, object, churned_object::on_timer);
        // Due at once, so the callback on a poller races with the cancel below.
        ASSERT_OK(xq_timer_heap_schedule_with_group_lock(heap, &object->timer, 0ms, 1, object->lock));
        std::this_thread::yield();
        const xq::lock_guard guard{object->lock};
        // Adds one if the cancel got there first; otherwise the callback adds it. Either way a
        // round contributes exactly one.
        counts.timers_ended += xq_timer_heap_cancel_if_active(heap, &object->timer, 0);
        // May be the second close, as the timer callback may already have closed the socket.
        xq_activesock_close(object->sock);
    };

    {
        const workers pollers{4, [&] {
                                  xq_timer_heap_poll(heap, nullptr);
                                  xq_ioqueue_poll(queue, 1ms);
                              }};
        for (int round = 0; round < rounds; ++round) {
            churn(round);
            // A closed key is held back for half a second, which is five rounds at this pace.
            // Without the advance, 600 sockets would not fit into 64 keys.
            clock.advance(100ms);
        }
    }
    EXPECT_EQ(counts.destroyed, rounds);
    EXPECT_EQ(counts.timers_ended, rounds);
    // At least the awaited rounds count in full: 600 / 5 * 8 = 960.
    EXPECT_GE(counts.datagrams, rounds / 5 * burst);
    xq_timer_heap_destroy(heap);
}

} // namespace
