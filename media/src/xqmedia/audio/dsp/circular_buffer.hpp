// A ring of samples. It has no lock.
#pragma once

#include <xqmedia/audio/frame.hpp>

struct xq_pool;

/// What it holds runs from `start` to the end of the storage, and on from the storage's beginning.
struct xqmedia_circ_buf {
    xqmedia::mutable_samples storage;
    std::size_t start = 0;
    /// Its owner may lower this, to drop the newest samples.
    std::size_t length = 0;
};

/// A stretch of the ring. The second part is empty unless the stretch wraps.
struct xqmedia_circ_buf_regions {
    xqmedia::mutable_samples first;
    xqmedia::mutable_samples second;

    std::size_t size() const { return first.size() + second.size(); }
    std::int16_t &operator[](std::size_t i) const { return i < first.size() ? first[i] : second[i - first.size()]; }
};

[[nodiscard]] xq_status xqmedia_circ_buf_create(xq_pool *pool, std::size_t capacity, xqmedia_circ_buf **out);

void xqmedia_circ_buf_reset(xqmedia_circ_buf *buffer);

/// Drops the eldest samples, or all of them when there are no more than that.
void xqmedia_circ_buf_adv_read_ptr(xqmedia_circ_buf *buffer, std::size_t count);

/// The samples held.
xqmedia_circ_buf_regions xqmedia_circ_buf_get_read_regions(const xqmedia_circ_buf *buffer);
/// The free space.
xqmedia_circ_buf_regions xqmedia_circ_buf_get_write_regions(const xqmedia_circ_buf *buffer);

// Each of these moves all of the samples or, with XQ_ETOOBIG, none.
xq_status xqmedia_circ_buf_write(xqmedia_circ_buf *buffer, xqmedia::samples source);
xq_status xqmedia_circ_buf_read(xqmedia_circ_buf *buffer, xqmedia::mutable_samples destination);
/// Reads from an offset, and drops nothing.
xq_status xqmedia_circ_buf_copy(const xqmedia_circ_buf *buffer, std::size_t offset,
                                xqmedia::mutable_samples destination);

/// Rotates the storage so that the samples held start it, and returns them.
xqmedia::mutable_samples xqmedia_circ_buf_pack_buffer(xqmedia_circ_buf *buffer);
