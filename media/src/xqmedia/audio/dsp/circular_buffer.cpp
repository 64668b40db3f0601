/*
 * Keeps samples in fixed storage, described by a start index and a length. Reading, copying and
 * writing all rely on one helper that turns an offset and a count into at most two contiguous
 * regions. Writing extends the length, and reading moves the start forward.
 */
#include <xqmedia/audio/dsp/circular_buffer.hpp>

#include <xq/pool.hpp>

#include <algorithm>

namespace {

xqmedia_circ_buf_regions stretch(const xqmedia_circ_buf &buffer, std::size_t offset, std::size_t count)
{
    // With storage for 10, start 7, offset 1 and count 5, this begins at 8: two samples lie at 8
    // and 9, and three continue from 0. The count must not exceed the storage size, or the two
    // regions would overlap.
    const std::size_t begin = (buffer.start + offset) % buffer.storage.size();
    const std::size_t before_wrap = std::min(count, buffer.storage.size() - begin);
    return {buffer.storage.subspan(begin, before_wrap), buffer.storage.first(count - before_wrap)};
}

} // namespace

xq_status xqmedia_circ_buf_create(xq_pool *pool, std::size_t capacity, xqmedia_circ_buf **out)
{
    // A zero capacity would make stretch() divide by zero.
    if (!pool || !capacity || !out)
        return XQ_EINVAL;

    *out = xq::pool_new<xqmedia_circ_buf>(pool, xq::pool_array<std::int16_t>(pool, capacity));
    return XQ_SUCCESS;
}

void xqmedia_circ_buf_reset(xqmedia_circ_buf *buffer)
{
    buffer->start = 0;
    buffer->length = 0;
}

void xqmedia_circ_buf_adv_read_ptr(xqmedia_circ_buf *buffer, std::size_t count)
{
    // Emptying the ring also returns start to 0, so the next write region is one unbroken stretch.
    if (count >= buffer->length)
        return xqmedia_circ_buf_reset(buffer);
    buffer->start = (buffer->start + count) % buffer->storage.size();
    buffer->length -= count;
}

xqmedia_circ_buf_regions xqmedia_circ_buf_get_read_regions(const xqmedia_circ_buf *buffer)
{
    return stretch(*buffer, 0, buffer->length);
}

xqmedia_circ_buf_regions xqmedia_circ_buf_get_write_regions(const xqmedia_circ_buf *buffer)
{
    return stretch(*buffer, buffer->length, buffer->storage.size() - buffer->length);
}

xq_status xqmedia_circ_buf_write(xqmedia_circ_buf *buffer, xqmedia::samples source)
{
    const xqmedia_circ_buf_regions room = xqmedia_circ_buf_get_write_regions(buffer);
    if (source.size() > room.size())
        return XQ_ETOOBIG;

    // When the source fits into the first region, wrap is its end and the second copy moves
    // nothing.
    const auto wrap = source.begin() + std::min(source.size(), room.first.size());
    std::copy(source.begin(), wrap, room.first.begin());
    std::copy(wrap, source.end(), room.second.begin());
    buffer->length += source.size();
    return XQ_SUCCESS;
}

xq_status xqmedia_circ_buf_read(xqmedia_circ_buf *buffer, xqmedia::mutable_samples destination)
{
    // The copy checks the length before anything is dropped, so a failed read leaves the ring as
    // it was.
    XQ_TRY(xqmedia_circ_buf_copy(buffer, 0, destination));
    xqmedia_circ_buf_adv_read_ptr(buffer, destination.size());
    return XQ_SUCCESS;
}

xq_status xqmedia_circ_buf_copy(const xqmedia_circ_buf *buffer, std::size_t offset,
                                xqmedia::mutable_samples destination)
{
    if (offset + destination.size() > buffer->length)
        return XQ_ETOOBIG;

    const auto [first, second] = stretch(*buffer, offset, destination.size());
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), destination.begin()));
    return XQ_SUCCESS;
}

xqmedia::mutable_samples xqmedia_circ_buf_pack_buffer(xqmedia_circ_buf *buffer)
{
    // This moves the whole storage, so regions obtained earlier no longer show the same samples.
    std::rotate(buffer->storage.begin(), buffer->storage.begin() + buffer->start, buffer->storage.end());
    buffer->start = 0;
    return buffer->storage.first(buffer->length);
}
