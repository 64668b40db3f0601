// Active sockets: once started they keep reading or accepting by themselves and hand each result to their owner.
// Callbacks run on the thread that polls the I/O queue; <xq/ioqueue.hpp> tells about locks and statuses.
#pragma once

#include <xq/ioqueue.hpp>

#include <optional>

struct xq_activesock;

/// Any may be null. Each returns false when the owner has closed or freed the socket, which is then not touched again.
struct xq_activesock_callback {
    /// On a stream, `data` is what was left over before plus what is new, and the end is XQ_EEOF. The owner moves an
    /// unconsumed tail to the start of `data` and sets `*remainder`, which starts at 0, to its size. After an error or
    /// the end of a stream nothing more is read.
    bool (*on_data_read)(xq_activesock *sock, xq::mutable_bytes data, xq_status status,
                         std::size_t *remainder) = nullptr;
    /// An error comes with no data, and reading goes on. Connection resets are not reported.
    bool (*on_data_recvfrom)(xq_activesock *sock, xq::mutable_bytes data, const xq_sockaddr &source,
                             xq_status status) = nullptr;
    /// Only for a send that was pending.
    bool (*on_data_sent)(xq_activesock *sock, xq_ioqueue_op_key *op_key, xq_ssize bytes_sent) = nullptr;
    /// The new socket is the owner's.
    bool (*on_accept_complete)(xq_activesock *sock, xq_sock accepted, const xq_sockaddr &remote) = nullptr;
    /// Takes precedence, and is also told XQ_ESOCKETSTOP when accepting stops on a broken listener.
    bool (*on_accept_complete2)(xq_activesock *sock, xq_sock accepted, const xq_sockaddr &remote,
                                xq_status status) = nullptr;
    bool (*on_connect_complete)(xq_activesock *sock, xq_status status) = nullptr;
};

struct xq_activesock_cfg {
    xq_group_lock *group_lock = nullptr;
    /// How many receives or accepts are outstanding at once.
    unsigned async_count = 1;
    /// As for xq_ioqueue_set_concurrency; none means off with `whole_data`, else on.
    std::optional<bool> concurrency;
    /// A stream send is reported only when all of it is out.
    bool whole_data = true;
};

void xq_activesock_cfg_default(xq_activesock_cfg *cfg);

/// The active socket lies in the pool. On success it owns `sock`. `cfg` may be null.
[[nodiscard]] xq_status xq_activesock_create(xq_pool *pool, xq_sock sock, int sock_type, const xq_activesock_cfg *cfg,
                                             xq_ioqueue *queue, const xq_activesock_callback &callbacks,
                                             void *user_data, xq_activesock **out);
/// Unregisters and closes the socket; pending sends are never reported. Repeating it does nothing.
xq_status xq_activesock_close(xq_activesock *sock);

void *xq_activesock_get_user_data(const xq_activesock *sock);

/// Reads into the caller's buffers, one for each outstanding receive. XQ_EINVALIDOP when reading has started already.
[[nodiscard]] xq_status xq_activesock_start_read(xq_activesock *sock, xq_pool *pool,
                                                 std::span<const xq::mutable_bytes> buffers, unsigned flags);
[[nodiscard]] xq_status xq_activesock_start_read_alloc(xq_activesock *sock, xq_pool *pool, std::size_t buffer_size,
                                                       unsigned flags);
[[nodiscard]] xq_status xq_activesock_start_recvfrom(xq_activesock *sock, xq_pool *pool, std::size_t buffer_size,
                                                     unsigned flags);

/// With `whole_data`, two threads' messages never interleave. XQ_EINVALIDOP once closed. `sent` may be null.
[[nodiscard]] xq_status xq_activesock_send(xq_activesock *sock, xq_ioqueue_op_key *op_key, xq::bytes data,
                                           std::size_t *sent, unsigned flags);
[[nodiscard]] xq_status xq_activesock_sendto(xq_activesock *sock, xq_ioqueue_op_key *op_key, xq::bytes data,
                                             unsigned flags, const xq_sockaddr &destination);

[[nodiscard]] xq_status xq_activesock_start_accept(xq_activesock *sock, xq_pool *pool);
[[nodiscard]] xq_status xq_activesock_start_connect(xq_activesock *sock, const xq_sockaddr &address);
