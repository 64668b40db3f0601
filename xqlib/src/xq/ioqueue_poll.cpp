// Waiting for the sockets, and completing the operations that they are ready for.
//
// Several threads may be woken for one event. Those that come second find that the socket would block, leave the
// operation at the head of its list and report nothing.
#include <xq/ioqueue_internal.hpp>

#include <xq/array.hpp>

namespace platform = xq::platform;
using xq::ioqueue::operation;

namespace {

constexpr std::size_t max_events_per_poll = 16;

using state_guard = xq::lock_guard<xq_mutex>;

xq_ssize result_of(xq_status status, std::size_t count)
{
    return status == XQ_SUCCESS ? static_cast<xq_ssize>(count) : -status;
}

// Each of these four starts with the key's state mutex held, and gives it up before it calls back.

void complete_accept(xq_ioqueue_key *key, state_guard &state)
{
    operation *op = key->accepts.front();
    const xq_status status = xq::ioqueue::try_accept(key, *op);
    if (status == XQ_OS_EWOULDBLOCK)
        return;

    xq_ioqueue_op_key *op_key = op->op_key;
    const xq_sock accepted = *op->accepted;
    xq::ioqueue::finish(key, op);
    state.unlock();
    if (key->callbacks.on_accept_complete)
        key->callbacks.on_accept_complete(key, op_key, accepted, status);
}

void complete_read(xq_ioqueue_key *key, state_guard &state)
{
    operation *op = key->reads.front();
    std::size_t received = 0;
    const xq_status status = xq_sock_recvfrom(key->sock, op->buffer, &received, op->flags, op->remote);
    if (status == XQ_OS_EWOULDBLOCK)
        return;

    xq_ioqueue_op_key *op_key = op->op_key;
    xq::ioqueue::finish(key, op);
    state.unlock();
    if (key->callbacks.on_read_complete)
        key->callbacks.on_read_complete(key, op_key, result_of(status, received));
}

void complete_connect(xq_ioqueue_key *key, state_guard &state)
{
    int error = 0;
    xq_status status = xq_sock_getsockopt(key->sock, XQ_SOL_SOCKET, XQ_SO_ERROR, &error);
    if (error)
        status = xq_status_from_os(error);

    key->connecting = false;
    xq::ioqueue::update_interest(key);
    state.unlock();
    if (key->callbacks.on_connect_complete)
        key->callbacks.on_connect_complete(key, status);
}

void complete_write(xq_ioqueue_key *key, state_guard &state)
{
    operation *op = key->writes.front();
    const xq::bytes rest = op->data.subspan(op->sent);
    std::size_t sent = 0;
    const xq_status status = op->kind == xq_ioqueue_operation::sendto
                                 ? xq_sock_sendto(key->sock, rest, &sent, op->flags, op->destination)
                                 : xq_sock_send(key->sock, rest, &sent, op->flags);
    op->sent += sent;
    if (status == XQ_OS_EWOULDBLOCK || (status == XQ_SUCCESS && key->is_stream && sent < rest.size()))
        return;

    xq_ioqueue_op_key *op_key = op->op_key;
    const xq_ssize result = result_of(status, op->sent);
    xq::ioqueue::finish(key, op);
    state.unlock();
    if (key->callbacks.on_write_complete)
        key->callbacks.on_write_complete(key, op_key, result);
}

/// Holds a reference to its key and one to the key's group.
struct event {
    xq_ioqueue_key *key;
    short direction;
};

void dispatch(const event &ready)
{
    xq_ioqueue_key *key = ready.key;
    const xq::lock_guard one_callback_at_a_time{key->concurrent ? nullptr : key->callback_lock()};
    state_guard state{&key->state_mutex};

    // A key that is closing has nothing pending.
    if (ready.direction == platform::poll_writable) {
        if (key->connecting)
            complete_connect(key, state);
        else if (!key->writes.empty())
            complete_write(key, state);
    } else if (!key->accepts.empty()) {
        complete_accept(key, state);
    } else if (!key->reads.empty()) {
        complete_read(key, state);
    }
}

/// What one poll waits for: the keys' interests as they were when it began, and the queue's wake signal behind them.
struct watch_list {
    struct registration {
        xq_ioqueue_key *key;
        unsigned generation;
    };

    registration registrations[XQ_IOQUEUE_MAX_HANDLES];
    platform::poll_entry entries[XQ_IOQUEUE_MAX_HANDLES + 1];
    std::size_t key_count = 0;

    platform::poll_entry &wake_entry() { return entries[key_count]; }
};

void begin_wait(xq_ioqueue *queue, watch_list &watch)
{
    const xq::lock_guard guard{queue->lock};
    for (xq_ioqueue_key &key : queue->active_keys) {
        if (key.interest) {
            watch.registrations[watch.key_count] = {&key, key.generation};
            watch.entries[watch.key_count++] = {key.sock, key.interest, 0};
        }
    }
    watch.wake_entry() = {queue->wake.descriptor(), platform::poll_readable, 0};
    ++queue->sleepers;
}

using event_list = xq::fixed_vector<event, max_events_per_poll>;

event_list end_wait(xq_ioqueue *queue, watch_list &watch)
{
    if (watch.wake_entry().ready)
        queue->wake.clear();

    const xq::lock_guard guard{queue->lock};
    --queue->sleepers;

    event_list events;
    for (std::size_t i = 0; i < watch.key_count; ++i) {
        const auto [key, generation] = watch.registrations[i];
        const platform::poll_entry &entry = watch.entries[i];
        if (!entry.ready || key->generation != generation)
            continue;

        // A failure is for the pending operations to find, in whichever direction they go.
        const int ready = entry.ready & platform::poll_failed ? entry.wanted : entry.ready;
        for (const short direction : {platform::poll_writable, platform::poll_readable}) {
            if ((ready & key->interest & direction) && events.push_back({key, direction})) {
                ++key->references;
                xq_group_lock_add_ref(key->group_lock);
            }
        }
    }
    return events;
}

} // namespace

int xq_ioqueue_poll(xq_ioqueue *queue, std::optional<xq_time_val> timeout)
{
    if (!queue)
        return -XQ_EINVAL;

    watch_list watch;
    begin_wait(queue, watch);
    if (watch.key_count == 0 && !timeout)
        timeout = xq_time_val{};
    const xq_status status = platform::poll({watch.entries, watch.key_count + 1},
                                            timeout ? std::optional{timeout->duration()} : std::nullopt);
    const event_list events = end_wait(queue, watch);

    for (const event &ready : events) {
        xq_group_lock *group_lock = ready.key->group_lock;
        dispatch(ready);
        xq::ioqueue::release_key(ready.key);
        xq_group_lock_dec_ref(group_lock);
    }
    return status == XQ_SUCCESS ? static_cast<int>(events.size()) : -status;
}

void xq_ioqueue_wake(xq_ioqueue *queue)
{
    queue->wake.raise();
}
