// Character classes. Up to 32 of them share one table, each as a bit plane, so a membership test is one look-up.
//
// A parser builds its classes once and only reads them afterwards. Everything here is constexpr, so it may do that in
// the constructor of a constexpr object that holds the buffer and the classes.
#pragma once

#include <xq/status.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

inline constexpr unsigned XQ_CS_MAX_SPECS = 32;

/// Bit p of words[c] says that byte c belongs to the class that owns plane p.
struct xq_cs_buf {
    std::array<std::uint32_t, 256> words{};
    std::uint32_t used_planes = 0;
};

/// A character class; its buffer must outlive it and stay where it is.
struct xq_char_spec {
    xq_cs_buf *buffer = nullptr;
    unsigned plane = 0;

    constexpr std::uint32_t mask() const { return std::uint32_t{1} << plane; }
    constexpr bool contains(char c) const { return (buffer->words[static_cast<std::uint8_t>(c)] & mask()) != 0; }
    /// True for an empty text too.
    constexpr bool contains_all(std::string_view text) const
    {
        return std::ranges::all_of(text, [this](char c) { return contains(c); });
    }
};

/// Forgets all classes of the buffer. A new buffer is like that already.
constexpr void xq_cs_buf_init(xq_cs_buf *buffer)
{
    *buffer = {};
}

/// An empty class on the lowest free plane. XQ_ETOOMANY, and a class that must not be used, when there is none.
constexpr xq_status xq_cs_init(xq_cs_buf *buffer, xq_char_spec *spec)
{
    *spec = {buffer, static_cast<unsigned>(std::countr_one(buffer->used_planes))};
    if (spec->plane == XQ_CS_MAX_SPECS)
        return XQ_ETOOMANY;
    buffer->used_planes |= spec->mask();
    return XQ_SUCCESS;
}

constexpr void xq_cs_add_str(xq_char_spec *spec, xq_str characters)
{
    for (const char c : characters)
        spec->buffer->words[static_cast<std::uint8_t>(c)] |= spec->mask();
}

constexpr void xq_cs_del_str(xq_char_spec *spec, xq_str characters)
{
    for (const char c : characters)
        spec->buffer->words[static_cast<std::uint8_t>(c)] &= ~spec->mask();
}

constexpr void xq_cs_add_alpha(xq_char_spec *spec)
{
    xq_cs_add_str(spec, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

constexpr void xq_cs_add_num(xq_char_spec *spec)
{
    xq_cs_add_str(spec, "0123456789");
}

/// Adds the members of another class, which may have another buffer.
constexpr void xq_cs_add_cs(xq_char_spec *spec, const xq_char_spec &other)
{
    for (std::size_t c = 0; c < spec->buffer->words.size(); ++c)
        if (other.contains(static_cast<char>(c)))
            spec->buffer->words[c] |= spec->mask();
}

/// A new class with the same members, in the source's buffer.
constexpr xq_status xq_cs_dup(xq_char_spec *copy, const xq_char_spec &source)
{
    XQ_TRY(xq_cs_init(source.buffer, copy));
    xq_cs_add_cs(copy, source);
    return XQ_SUCCESS;
}

/// Flips the membership of every byte but NUL.
constexpr void xq_cs_invert(xq_char_spec *spec)
{
    for (std::size_t c = 1; c < spec->buffer->words.size(); ++c)
        spec->buffer->words[c] ^= spec->mask();
}
