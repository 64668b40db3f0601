// The one way to print text into a buffer.
#pragma once

#include <xq/str.hpp>

#include <array>
#include <cstdarg>
#include <cstring>
#include <span>
#include <type_traits>

namespace xq {

template <class Integer>
concept number = std::is_integral_v<Integer> && !std::is_same_v<Integer, char> && !std::is_same_v<Integer, bool>;

/// Appends to a buffer and never writes outside it. What does not fit is cut off and ok() stays false from then on, so
/// a printer writes everything and checks once.
class text_writer {
public:
    explicit text_writer(std::span<char> buffer) : buffer_{buffer}, limit_{buffer.size()} {}
    text_writer(const text_writer &) = delete;
    text_writer &operator=(const text_writer &) = delete;

    text_writer &operator<<(char c)
    {
        if (size_ < limit_)
            buffer_[size_++] = c;
        else
            ok_ = false;
        return *this;
    }

    text_writer &operator<<(xq_str text)
    {
        std::size_t count = text.size();
        if (count > remaining()) {
            count = remaining();
            ok_ = false;
        }
        if (count)
            std::memmove(buffer_.data() + size_, text.ptr, count);
        size_ += count;
        return *this;
    }

    /// In decimal.
    template <number Integer>
    text_writer &operator<<(Integer value)
    {
        if constexpr (std::is_signed_v<Integer>)
            if (value < 0)
                return (*this << '-').decimal(0 - static_cast<std::uint64_t>(value));
        return decimal(static_cast<std::uint64_t>(value));
    }

    /// Padded on the left to `min_width`.
    text_writer &decimal(std::uint64_t value, unsigned min_width = 0, char fill = '0');
    /// Two lower-case hexadecimal digits for each byte.
    text_writer &hex(std::span<const std::uint8_t> data);
    text_writer &repeat(char c, std::size_t count);

    [[gnu::format(printf, 2, 3)]] text_writer &printf(const char *format, ...);
    [[gnu::format(printf, 2, 0)]] text_writer &vprintf(const char *format, std::va_list arguments);

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t remaining() const { return limit_ - size_; }
    xq_str str() const { return {buffer_.data(), size_}; }

    /// Puts a NUL behind the text. In a full buffer that costs the last character, which counts as not fitting.
    const char *c_str();

    /// Goes back to an earlier size() and forgets an overflow since then.
    void rewind(std::size_t size = 0)
    {
        size_ = size < size_ ? size : size_;
        limit_ = buffer_.size();
        ok_ = true;
    }

    /// For a printer that finds its input unprintable.
    void fail() { ok_ = false; }

    // For a function that fills a span itself: hand it unused(), then advance() by what it wrote.
    std::span<char> unused() const { return buffer_.subspan(size_, remaining()); }
    void advance(std::size_t count);

private:
    std::span<char> buffer_;
    /// The buffer's size, or where the text was cut.
    std::size_t limit_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

/// A text writer with its own buffer of `Size` bytes.
template <std::size_t Size>
class text_buffer : public text_writer {
public:
    text_buffer() : text_writer{{storage_, Size}} {}

private:
    char storage_[Size];
};

} // namespace xq
