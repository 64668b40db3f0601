#include <xqlib-util/base64.hpp>

#include <xq/text_writer.hpp>

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char padding = '=';
constexpr unsigned bits_per_character = 6;
constexpr unsigned bits_per_byte = 8;
constexpr std::size_t characters_per_group = 4;

/// Takes bits in and hands them out in the same order, in groups of another size.
class bit_queue {
public:
    unsigned size() const { return size_; }

    void push(std::size_t bits, unsigned count)
    {
        bits_ = bits_ << count | bits;
        size_ += count;
    }

    std::uint8_t pop(unsigned count)
    {
        size_ -= count;
        return static_cast<std::uint8_t>((bits_ >> size_) & ((1u << count) - 1));
    }

private:
    std::size_t bits_ = 0;
    unsigned size_ = 0;
};

} // namespace

xq_status xq_base64_encode(xq::bytes data, std::span<char> buffer, std::size_t *length)
{
    if (!length)
        return XQ_EINVAL;
    if (buffer.size() < xq_base64_encode_size(data.size()))
        return XQ_ETOOSMALL;

    xq::text_writer out{buffer};
    bit_queue bits;
    for (const std::uint8_t byte : data) {
        bits.push(byte, bits_per_byte);
        while (bits.size() >= bits_per_character)
            out << alphabet[bits.pop(bits_per_character)];
    }
    if (bits.size() > 0) {
        bits.push(0, bits_per_character);
        out << alphabet[bits.pop(bits_per_character)];
        out.repeat(padding, characters_per_group - out.size() % characters_per_group);
    }
    *length = out.size();
    return XQ_SUCCESS;
}

xq_status xq_base64_decode(xq_str text, xq::mutable_bytes buffer, std::size_t *length)
{
    if (!length)
        return XQ_EINVAL;

    std::string_view unpadded = text;
    while (unpadded.ends_with(padding))
        unpadded.remove_suffix(1);
    if (buffer.size() < xq_base64_decode_size(unpadded.size()))
        return XQ_ETOOSMALL;

    xq::byte_writer out{buffer};
    bit_queue bits;
    for (const char c : unpadded) {
        if (const std::size_t value = alphabet.find(c); value != std::string_view::npos)
            bits.push(value, bits_per_character);
        if (bits.size() >= bits_per_byte)
            out.u8(bits.pop(bits_per_byte));
    }
    *length = out.size();
    return XQ_SUCCESS;
}
