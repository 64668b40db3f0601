#include <xq/text_writer.hpp>

#include <charconv>
#include <cstdio>
#include <string>

namespace xq {

text_writer &text_writer::decimal(std::uint64_t value, unsigned min_width, char fill)
{
    char digits[20];
    const auto length = static_cast<std::size_t>(std::to_chars(digits, std::end(digits), value).ptr - digits);
    if (length < min_width)
        repeat(fill, min_width - length);
    return *this << xq_str{digits, length};
}

text_writer &text_writer::hex(std::span<const std::uint8_t> data)
{
    for (const std::uint8_t byte : data)
        *this << hex_digit(byte >> 4) << hex_digit(byte);
    return *this;
}

text_writer &text_writer::repeat(char c, std::size_t count)
{
    const std::size_t start = size_;
    advance(count);
    for (char &slot : buffer_.subspan(start, size_ - start))
        slot = c;
    return *this;
}

text_writer &text_writer::printf(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    return *this;
}

text_writer &text_writer::vprintf(const char *format, std::va_list arguments)
{
    // The C library always ends its text with a NUL, which takes the place of the last character that would fit.
    const std::span<char> room = unused();
    std::va_list first_try;
    va_copy(first_try, arguments);
    const int result = std::vsnprintf(room.data(), room.size(), format, first_try);
    va_end(first_try);

    const auto length = static_cast<std::size_t>(result);
    if (result < 0) {
        fail();
    } else if (length < room.size()) {
        size_ += length;
    } else if (length == room.size()) {
        std::string exact(length, '\0');
        std::vsnprintf(exact.data(), length + 1, format, arguments);
        *this << exact;
    } else {
        // The NUL is left out of the text, and nothing may follow a cut.
        size_ += room.empty() ? 0 : room.size() - 1;
        limit_ = size_;
        fail();
    }
    return *this;
}

const char *text_writer::c_str()
{
    if (buffer_.empty())
        return "";
    if (size_ == buffer_.size()) {
        limit_ = --size_;
        fail();
    }
    buffer_[size_] = '\0';
    return buffer_.data();
}

void text_writer::advance(std::size_t count)
{
    if (count > remaining()) {
        count = remaining();
        fail();
    }
    size_ += count;
}

} // namespace xq
