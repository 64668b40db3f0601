/*
 * Builds an object's name in one pass over the pattern, writing into the fixed array: the text
 * before the placeholder, the address digits, then the rest.
 */
#include <xq/object_name.hpp>

#include <xq/bytes.hpp>
#include <xq/text_writer.hpp>

xq::object_name::object_name(xq_str pattern, const void *address)
{
    constexpr std::string_view placeholder = "%p";
    const std::size_t position = pattern.view().find(placeholder);

    // The writer gets 31 of the 32 characters, so the last one stays the NUL that the array was
    // filled with.
    text_writer out{std::span{text_}.first<XQ_MAX_OBJ_NAME - 1>()};
    out << pattern.substr(0, position);
    if (position != std::string_view::npos) {
        std::uint8_t low_bits[4];
        // Big-endian order puts the leading digits first: "mtx%p" at 0x7f0012345678 becomes
        // "mtx12345678".
        byte_writer{low_bits}.be32(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
        out.hex(low_bits) << pattern.substr(position + placeholder.size());
    }
}
