#include <codecs/speex/packet_internal.hpp>

#include <speex/speex.h>

// A frame is any number of in-band messages, one narrowband part, and up to two wideband layers. A wideband layer
// starts with a 1 and a 3-bit sub-mode; everything else with a 0 and a 4-bit code.

namespace xqmedia::codecs {

namespace {

constexpr std::size_t layer_header_bits = 4;
constexpr std::size_t narrowband_header_bits = 5;
constexpr unsigned max_layers = 2;

/// By sub-mode, header included.
constexpr std::size_t layer_bits[] = {4, 36, 112, 192, 352};
/// By the 4-bit code of the request.
constexpr std::size_t inband_request_bits[] = {1, 1, 4, 4, 4, 4, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64};

enum narrowband_code : unsigned {
    highest_submode = 8,
    user_message = 13,
    inband_request = 14,
};

/// Like xq::byte_reader, it never passes the end and remembers that it was asked to.
class bit_reader {
public:
    bit_reader(xq::bytes data, std::size_t position) : data_{data}, position_{position} {}

    unsigned read(std::size_t count)
    {
        const std::size_t first = position_;
        unsigned value = 0;
        if (skip(count))
            for (std::size_t bit = first; bit < position_; ++bit)
                value = value << 1 | bit_at(bit);
        return value;
    }

    bool skip(std::size_t count)
    {
        ok_ = ok_ && count <= remaining();
        if (ok_)
            position_ += count;
        return ok_;
    }

    bool next_is_set() const { return remaining() && bit_at(position_); }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return data_.size() * 8 - position_; }

private:
    unsigned bit_at(std::size_t bit) const { return data_[bit / 8] >> (7 - bit % 8) & 1; }

    xq::bytes data_;
    std::size_t position_;
    bool ok_ = true;
};

bool skip_wideband_layers(bit_reader &in)
{
    for (unsigned count = 1; in.remaining() >= layer_header_bits && in.next_is_set(); ++count) {
        in.skip(1);
        const unsigned submode = in.read(3);
        if (count > max_layers || submode >= std::size(layer_bits) || !in.skip(layer_bits[submode] - layer_header_bits))
            return false;
    }
    return true;
}

bool skip_narrowband_part(bit_reader &in, unsigned submode)
{
    // The query replaces the sub-mode by its size.
    int bits = static_cast<int>(submode);
    speex_mode_query(speex_lib_get_mode(SPEEX_MODEID_NB), SPEEX_SUBMODE_BITS_PER_FRAME, &bits);
    return bits >= static_cast<int>(narrowband_header_bits) && in.skip(bits - narrowband_header_bits);
}

/// False for the terminator and the reserved codes too.
bool skip_message(bit_reader &in, unsigned code)
{
    if (code == inband_request)
        return in.skip(inband_request_bits[in.read(4)]);
    return code == user_message && in.skip(std::size_t{8} * in.read(5));
}

} // namespace

std::optional<std::size_t> speex_frame_end(xq::bytes payload, std::size_t start)
{
    bit_reader in{payload, start};
    while (skip_wideband_layers(in) && in.remaining() >= narrowband_header_bits) {
        const unsigned code = in.read(narrowband_header_bits);
        if (code <= highest_submode) {
            if (skip_narrowband_part(in, code) && skip_wideband_layers(in))
                return in.position();
            break;
        }
        if (!skip_message(in, code))
            break;
    }
    return std::nullopt;
}

} // namespace xqmedia::codecs
