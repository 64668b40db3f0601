// The surroundings that every STUN, TURN and ICE object runs in. Each object keeps a copy.
#pragma once

#include <xq/str.hpp>

#include <chrono>
#include <cstdint>

struct xq_ioqueue;
struct xq_pool_factory;
struct xq_timer_heap;

inline constexpr std::uint16_t XQ_STUN_PORT = 3478;
inline constexpr xq_str XQNATH_SOFTWARE_NAME = "xqnath-2.4.0";

/// The factory, the queue, the heap and the name's text must outlive the objects, which may linger after their destroy
/// function has returned: a TURN socket waits for the server to confirm that its allocation has ended.
struct xq_stun_config {
    xq_pool_factory *pool_factory = nullptr;
    xq_ioqueue *ioqueue = nullptr;
    xq_timer_heap *timer_heap = nullptr;

    /// The wait before a request's first retransmission.
    std::chrono::milliseconds rto{100};
    /// How long a response is kept for a peer that repeats its request.
    std::chrono::milliseconds response_cache_time{10000};
    /// The value of SOFTWARE; empty for none.
    xq_str software_name = XQNATH_SOFTWARE_NAME;

    bool is_complete() const
    {
        return pool_factory && ioqueue && timer_heap && rto.count() > 0 && response_cache_time.count() > 0;
    }
};
