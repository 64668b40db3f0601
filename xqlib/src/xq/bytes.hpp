// The one way to read and write binary formats.
#pragma once

#include <xq/str.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace xq {

using bytes = std::span<const std::uint8_t>;
using mutable_bytes = std::span<std::uint8_t>;

// The same memory seen as bytes or as text.
inline bytes as_bytes(xq_str text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

inline mutable_bytes as_mutable_bytes(std::span<char> buffer)
{
    return {reinterpret_cast<std::uint8_t *>(buffer.data()), buffer.size()};
}

inline xq_str as_str(bytes data)
{
    return {reinterpret_cast<const char *>(data.data()), data.size()};
}

inline std::span<char> as_chars(mutable_bytes buffer)
{
    return {reinterpret_cast<char *>(buffer.data()), buffer.size()};
}

/// Reads fields in order and never past the end. After a read that did not fit, ok() stays false and every read gives
/// zero or nothing, so a parser reads a whole record and checks once.
class byte_reader {
public:
    explicit byte_reader(xq::bytes data) : data_{data} {}

    std::uint8_t u8() { return big_endian<std::uint8_t>(); }
    std::uint16_t be16() { return big_endian<std::uint16_t>(); }
    std::uint32_t be24() { return big_endian<std::uint32_t, 3>(); }
    std::uint32_t be32() { return big_endian<std::uint32_t>(); }
    std::uint64_t be64() { return big_endian<std::uint64_t>(); }
    std::uint16_t le16() { return __builtin_bswap16(be16()); }
    std::uint32_t le32() { return __builtin_bswap32(be32()); }

    xq::bytes bytes(std::size_t count)
    {
        if (!ok_ || count > remaining()) {
            fail();
            return {};
        }
        position_ += count;
        return data_.subspan(position_ - count, count);
    }

    xq_str text(std::size_t count) { return as_str(bytes(count)); }
    void skip(std::size_t count) { bytes(count); }

    /// Fills `out`, or leaves it alone when too little is left.
    void copy_to(mutable_bytes out)
    {
        if (const auto field = bytes(out.size()); !field.empty())
            std::memcpy(out.data(), field.data(), field.size());
    }

    /// Moves to an offset from the start.
    void seek(std::size_t position)
    {
        if (ok_ && position <= data_.size())
            position_ = position;
        else
            fail();
    }

    void fail()
    {
        ok_ = false;
        position_ = data_.size();
    }

    bool ok() const { return ok_; }
    bool empty() const { return remaining() == 0; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return data_.size() - position_; }
    /// What is left, without consuming it.
    xq::bytes rest() const { return data_.subspan(position_); }

private:
    template <class Integer, std::size_t Width = sizeof(Integer)>
    Integer big_endian()
    {
        const auto field = bytes(Width);
        if (field.empty())
            return 0;
        Integer value = 0;
        for (std::size_t i = 0; i < Width; ++i)
            value = static_cast<Integer>(value << 8 | field[i]);
        return value;
    }

    xq::bytes data_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

/// Writes fields in order and never past the end. After a field that did not fit, ok() stays false and nothing more is
/// written.
class byte_writer {
public:
    explicit byte_writer(mutable_bytes buffer) : buffer_{buffer} {}

    byte_writer &u8(std::uint8_t value) { return big_endian<1>(value); }
    byte_writer &be16(std::uint16_t value) { return big_endian<2>(value); }
    byte_writer &be24(std::uint32_t value) { return big_endian<3>(value); }
    byte_writer &be32(std::uint32_t value) { return big_endian<4>(value); }
    byte_writer &be64(std::uint64_t value) { return big_endian<8>(value); }
    byte_writer &le16(std::uint16_t value) { return be16(__builtin_bswap16(value)); }
    byte_writer &le32(std::uint32_t value) { return be32(__builtin_bswap32(value)); }

    byte_writer &bytes(xq::bytes data)
    {
        if (const auto field = reserve(data.size()); !field.empty())
            std::memmove(field.data(), data.data(), field.size());
        return *this;
    }

    byte_writer &text(xq_str text) { return bytes(as_bytes(text)); }

    byte_writer &fill(std::size_t count, std::uint8_t value = 0)
    {
        for (auto &byte : reserve(count))
            byte = value;
        return *this;
    }

    /// Pads until size() is a multiple of `alignment`.
    byte_writer &align(std::size_t alignment, std::uint8_t value = 0)
    {
        return fill((alignment - size_ % alignment) % alignment, value);
    }

    /// Leaves room for a field that is filled later, such as a length: `byte_writer{field}.be16(length)`.
    /// Empty when it does not fit.
    mutable_bytes reserve(std::size_t count)
    {
        if (!ok_ || count > remaining()) {
            ok_ = false;
            return {};
        }
        size_ += count;
        return buffer_.subspan(size_ - count, count);
    }

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return buffer_.size() - size_; }
    mutable_bytes written() const { return buffer_.first(size_); }
    mutable_bytes unused() const { return buffer_.subspan(size_); }

private:
    template <std::size_t Width>
    byte_writer &big_endian(std::uint64_t value)
    {
        if (const auto field = reserve(Width); !field.empty())
            for (std::size_t i = 0; i < Width; ++i)
                field[i] = static_cast<std::uint8_t>(value >> 8 * (Width - 1 - i));
        return *this;
    }

    mutable_bytes buffer_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

} // namespace xq
