// The I/O queue's records, shared by its three sources: the keys' life, starting operations, and polling.
//
// Lock order: a key's callback lock, then its state mutex, then the queue's lock. Only the first is held in a callback.
#pragma once

#include <xq/ioqueue.hpp>
#include <xq/lock_guard.hpp>
#include <xq/platform/poll.hpp>

#include <atomic>

struct xq_ioqueue_key : xq_list_node {
    using operation_list = xq_list<xq_ioqueue_op_key::pending_operation>;

    // Fixed from registration on.
    xq_ioqueue *queue = nullptr;
    xq_group_lock *group_lock = nullptr;
    xq_sock sock = XQ_INVALID_SOCKET;
    bool is_stream = false;
    void *user_data = nullptr;
    xq_ioqueue_callback callbacks;

    /// The callback lock of a key without a group lock.
    xq_lock *own_lock = nullptr;
    std::atomic<bool> concurrent = true;

    /// Guards what follows, and is held across every system call on the socket, so that none meets a closed descriptor.
    xq_mutex state_mutex;
    bool closing = true;
    bool connecting = false;
    operation_list reads;
    operation_list writes;
    operation_list accepts;

    // Written under both the state mutex and the queue's lock.
    /// What a poll should wait for; nothing once the key is closing.
    short interest = 0;
    /// Tells this registration from earlier ones that a sleeping poll may still remember.
    unsigned generation = 0;

    // Under the queue's lock.
    /// One for being registered, and one for each event that is being dispatched.
    unsigned references = 0;
    xq_time_val free_time;

    xq_lock *callback_lock() const { return group_lock ? group_lock : own_lock; }
};

struct xq_ioqueue {
    xq_lock *lock = nullptr;
    bool owns_lock = false;

    std::span<xq_ioqueue_key> keys;
    xq_list<xq_ioqueue_key> active_keys;
    /// Oldest first.
    xq_list<xq_ioqueue_key> closing_keys;
    xq_list<xq_ioqueue_key> free_keys;

    /// Threads that are waiting on a copy of the keys' interests, which the signal tells to take a new one.
    unsigned sleepers = 0;
    xq::platform::wake_signal wake;
};

namespace xq::ioqueue {

using operation = xq_ioqueue_op_key::pending_operation;

/// Brings the key's interest in line with its pending operations. Under its state mutex.
void update_interest(xq_ioqueue_key *key);

/// Takes an operation off its list and leaves its op key idle. Under the key's state mutex.
void finish(xq_ioqueue_key *key, operation *op);

void release_key(xq_ioqueue_key *key);

/// Accepts a connection and reads the addresses that the operation asks for.
xq_status try_accept(xq_ioqueue_key *key, const xq_ioqueue_request &op);

} // namespace xq::ioqueue
