// The root of the media stack: the codec manager, the I/O queue of the media sockets with its worker threads, and the
// lifetime of the sound-device layer.
#pragma once

#include <xq/pool.hpp>

struct xq_ioqueue;
struct xqmedia_codec_mgr;
struct xqmedia_endpt;

inline constexpr unsigned XQMEDIA_MAX_WORKER_THREADS = 16;

/// Without an I/O queue the endpoint makes its own. The workers only poll that queue, so the receive callbacks of the
/// transports registered there run on them. XQ_EINVAL for more than XQMEDIA_MAX_WORKER_THREADS.
[[nodiscard]] xq_status xqmedia_endpt_create(xq_pool_factory *factory, xq_ioqueue *ioqueue, unsigned worker_count,
                                             xqmedia_endpt **out);

/// Streams, transports and sound ports must be gone. Every codec factory is unregistered.
xq_status xqmedia_endpt_destroy(xqmedia_endpt *endpt);

/// Ends the workers and waits for them.
xq_status xqmedia_endpt_stop_threads(xqmedia_endpt *endpt);

using xqmedia_endpt_exit_callback = void (*)(xqmedia_endpt *endpt);

/// Exit callbacks run last in xqmedia_endpt_destroy, on its thread, in the order added. XQ_EINVALIDOP once the threads
/// have been stopped.
xq_status xqmedia_endpt_atexit(xqmedia_endpt *endpt, xqmedia_endpt_exit_callback callback);

/// A pool from the endpoint's factory, which the caller releases; null when there is no memory.
[[nodiscard]] xq_pool *xqmedia_endpt_create_pool(xqmedia_endpt *endpt, const char *name, std::size_t initial_size,
                                                 std::size_t increment);

xqmedia_codec_mgr *xqmedia_endpt_get_codec_mgr(xqmedia_endpt *endpt);
xq_ioqueue *xqmedia_endpt_get_ioqueue(xqmedia_endpt *endpt);

/// Logs the codecs at level 3.
xq_status xqmedia_endpt_dump(xqmedia_endpt *endpt);
