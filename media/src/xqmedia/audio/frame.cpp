/*
 * Packs coded payload into a frame's storage as length-prefixed subframes, and joins their bytes
 * again without the prefixes.
 */
#include <xqmedia/audio/frame.hpp>

#include <limits>

namespace {

// Rounds up to whole bytes: 12 bits take 2, and 0 bits take none.
constexpr std::size_t bytes_for(unsigned bits)
{
    return (bits + 7) / 8;
}

xq::bytes next_subframe(xq::byte_reader &subframes)
{
    return subframes.bytes(bytes_for(subframes.le16()));
}

} // namespace

xq_status xqmedia_frame_ext_append_subframe(xqmedia_frame_ext *frame, xq::bytes data, unsigned bits, unsigned samples)
{
    if (!frame || bits > std::numeric_limits<std::uint16_t>::max() || data.size() < bytes_for(bits))
        return XQ_EINVAL;

    // No end position is stored, so the existing subframes are walked to find it.
    xq::byte_reader subframes{frame->storage};
    for (unsigned i = 0; i < frame->subframe_count; ++i)
        next_subframe(subframes);

    xq::byte_writer out{frame->storage.subspan(subframes.position())};
    if (!out.le16(static_cast<std::uint16_t>(bits)).bytes(data.first(bytes_for(bits))).ok())
        return XQ_ETOOBIG;

    // Counted only once length and data are both written, so a failed append leaves the earlier
    // subframes and the counts as they were.
    ++frame->subframe_count;
    frame->samples_count += samples;
    return XQ_SUCCESS;
}

std::size_t xqmedia_frame_ext_copy_payload(const xqmedia_frame_ext &frame, xq::mutable_bytes destination)
{
    xq::byte_reader subframes{frame.storage};
    xq::byte_writer out{destination};
    for (unsigned i = 0; i < frame.subframe_count; ++i)
        out.bytes(next_subframe(subframes));
    return out.size();
}
