// The I/O queue: a proactor over non-blocking sockets.
//
// An operation gives 0 when it completed at once (and no callback follows), XQ_EPENDING when it was queued for a poll
// to complete and report, XQ_ECANCELLED when the key is closing, or an error. Nothing is copied: op key, buffer and out
// pointers stay the caller's and must live until the completion has run or the key is unregistered.
//
// Any thread may start operations and any number may poll. Starting an operation takes only leaf locks, never the key's
// lock, so it is safe under any lock of the caller. The key's lock (its group lock, when it has one) is taken only
// for a key whose concurrency is off: around its callbacks, and by xq_ioqueue_unregister.
#pragma once

#include <xq/group_lock.hpp>
#include <xq/list.hpp>
#include <xq/sock.hpp>

#include <cstddef>
#include <optional>

struct xq_pool;
struct xq_ioqueue;
struct xq_ioqueue_key;

inline constexpr std::size_t XQ_IOQUEUE_MAX_HANDLES = 64;

/// A datagram that is sent at once is sent twice when a random number is divisible by this.
inline constexpr int XQ_IOQUEUE_DUPLICATE_ONE_IN = 10;

/// For a receive: queue it even when data is waiting.
inline constexpr unsigned XQ_IOQUEUE_ALWAYS_ASYNC = 1u << 31;

/// A number of bytes, or a negated status.
using xq_ssize = std::ptrdiff_t;

enum class xq_ioqueue_operation : std::uint8_t { none, recv, send, send_all, sendto, accept };

struct xq_ioqueue_op_key;

/// What the queue remembers of an operation until it completes.
struct xq_ioqueue_request {
    xq_ioqueue_op_key *op_key = nullptr;
    xq_ioqueue_operation kind = xq_ioqueue_operation::none;
    unsigned flags = 0;
    xq::mutable_bytes buffer;
    xq::bytes data;
    std::size_t sent = 0;
    xq_sockaddr destination;
    xq_sockaddr *remote = nullptr;
    xq_sockaddr *local = nullptr;
    xq_sock *accepted = nullptr;
};

/// One outstanding operation. A record that needs more derives from it, or uses `user_data`.
struct xq_ioqueue_op_key {
    /// The queue's.
    struct pending_operation : xq_list_node, xq_ioqueue_request {
    } pending;

    void *user_data = nullptr;
};

/// Called by the polling thread, which holds a reference to the key's group lock meanwhile. Any may be null.
struct xq_ioqueue_callback {
    void (*on_read_complete)(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize bytes_read) = nullptr;
    void (*on_write_complete)(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_ssize bytes_sent) = nullptr;
    void (*on_accept_complete)(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_sock sock,
                               xq_status status) = nullptr;
    void (*on_connect_complete)(xq_ioqueue_key *key, xq_status status) = nullptr;
};

/// For 1 to XQ_IOQUEUE_MAX_HANDLES sockets.
[[nodiscard]] xq_status xq_ioqueue_create(xq_pool *pool, std::size_t max_keys, xq_ioqueue **out);
/// Nobody may be polling. Sockets that are still registered stay open.
xq_status xq_ioqueue_destroy(xq_ioqueue *queue);
xq_status xq_ioqueue_set_lock(xq_ioqueue *queue, xq_lock *lock, bool owned);
const char *xq_ioqueue_name();

/// How many sockets could be registered now; a key that was unregistered counts only once it is free again.
std::size_t xq_ioqueue_get_free_count(xq_ioqueue *queue);

/// On success the key owns the socket, now non-blocking, and its concurrency is on. XQ_ETOOMANY when no key is free;
/// one that was unregistered is free again 500 ms later.
[[nodiscard]] xq_status xq_ioqueue_register_sock(xq_ioqueue *queue, xq_sock sock, void *user_data,
                                                 const xq_ioqueue_callback &callbacks, xq_ioqueue_key **out);
/// The key also holds a reference to the group lock (which may be null) until it is unregistered.
[[nodiscard]] xq_status xq_ioqueue_register_sock_grp_lock(xq_ioqueue *queue, xq_sock sock, xq_group_lock *group_lock,
                                                          void *user_data, const xq_ioqueue_callback &callbacks,
                                                          xq_ioqueue_key **out);

/// Closes the socket; pending operations are dropped and never reported. With concurrency off, no callback runs on
/// another thread once this has returned; with it on, one may still be on its way. Repeating it does nothing.
xq_status xq_ioqueue_unregister(xq_ioqueue_key *key);

void *xq_ioqueue_get_user_data(const xq_ioqueue_key *key);
/// Off: the key's lock is held around its callbacks, so they never run at the same time.
xq_status xq_ioqueue_set_concurrency(xq_ioqueue_key *key, bool allow);
/// For a key that is registered, and stays so until it is unlocked.
xq_status xq_ioqueue_lock_key(xq_ioqueue_key *key);
xq_status xq_ioqueue_unlock_key(xq_ioqueue_key *key);

/// Makes an op key as new.
void xq_ioqueue_op_key_init(xq_ioqueue_op_key *op_key);
bool xq_ioqueue_is_pending(xq_ioqueue_key *key, const xq_ioqueue_op_key *op_key);

/// `received` is set on completion at once, and may be null.
[[nodiscard]] xq_status xq_ioqueue_recv(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::mutable_bytes buffer,
                                        std::size_t *received, unsigned flags);
[[nodiscard]] xq_status xq_ioqueue_recvfrom(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::mutable_bytes buffer,
                                            std::size_t *received, unsigned flags, xq_sockaddr *source);

/// Sends go out in order; XQ_EBUSY for an op key that is still pending. On a stream, a send that completes at once may
/// have taken only `*sent` bytes, while a queued one completes whole. `sent` may be null.
[[nodiscard]] xq_status xq_ioqueue_send(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data,
                                        std::size_t *sent, unsigned flags);
/// Queues what the stream does not take at once, ahead of any other thread's send.
[[nodiscard]] xq_status xq_ioqueue_send_all(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data,
                                            unsigned flags);
/// About one datagram in ten leaves twice.
[[nodiscard]] xq_status xq_ioqueue_sendto(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq::bytes data,
                                          unsigned flags, const xq_sockaddr &destination);

/// `local` and `remote` may be null.
[[nodiscard]] xq_status xq_ioqueue_accept(xq_ioqueue_key *key, xq_ioqueue_op_key *op_key, xq_sock *accepted,
                                          xq_sockaddr *local, xq_sockaddr *remote);
[[nodiscard]] xq_status xq_ioqueue_connect(xq_ioqueue_key *key, const xq_sockaddr &address);

/// Waits, without limit when there is no timeout, and dispatches up to 16 events. Returns how many, or a negated
/// status. It returns 0 early when another thread queues an operation or closes a socket meanwhile.
int xq_ioqueue_poll(xq_ioqueue *queue, std::optional<xq_time_val> timeout);

/// Ends the current or else the next wait of a polling thread, so that a worker sees its quit flag at once.
void xq_ioqueue_wake(xq_ioqueue *queue);
