#include <xqmedia/audio/dsp/companding.hpp>

#include <algorithm>
#include <bit>

// A code is a sign bit, a 3-bit segment and a 4-bit step within the segment; each segment is twice as wide as the one
// before. On the wire A-law inverts the even bits, and mu-law all of them.

namespace xqmedia {

namespace {

constexpr unsigned sign_bit = 0x80;
constexpr unsigned alaw_inverted_bits = 0x55;
constexpr unsigned ulaw_inverted_bits = 0xFF;

/// Added to a 14-bit magnitude, this puts the borders of the mu-law segments on powers of two.
constexpr int ulaw_bias = 33;
constexpr int ulaw_largest_biased = 0x1FFF;

constexpr unsigned segment_of(unsigned code)
{
    return code >> 4 & 7;
}

constexpr unsigned step_of(unsigned code)
{
    return code & 15;
}

constexpr unsigned alaw_code(int sample)
{
    const unsigned magnitude = (sample < 0 ? ~sample : sample) >> 4;
    const unsigned segment = std::bit_width(magnitude >> 4);
    const unsigned step = step_of(segment ? magnitude >> (segment - 1) : magnitude);
    return ((sample < 0 ? 0 : sign_bit) | segment << 4 | step) ^ alaw_inverted_bits;
}

constexpr int alaw_value(unsigned wire_code)
{
    const unsigned code = wire_code ^ alaw_inverted_bits;
    const int middle_of_step = step_of(code) * 16 + 8;
    const int magnitude = segment_of(code) ? (256 + middle_of_step) << (segment_of(code) - 1) : middle_of_step;
    return code & sign_bit ? magnitude : -magnitude;
}

constexpr unsigned ulaw_code(int sample)
{
    const int unlimited = (sample < 0 ? -sample : sample) / 4 + ulaw_bias;
    const unsigned biased = unlimited < ulaw_largest_biased ? unlimited : ulaw_largest_biased;
    const unsigned segment = std::bit_width(biased >> 6);
    return ((sample < 0 ? sign_bit : 0) | segment << 4 | step_of(biased >> (segment + 1))) ^ ulaw_inverted_bits;
}

constexpr int ulaw_value(unsigned wire_code)
{
    const unsigned code = wire_code ^ ulaw_inverted_bits;
    const int magnitude = (((2 * step_of(code) + ulaw_bias) << segment_of(code)) - ulaw_bias) * 4;
    return code & sign_bit ? -magnitude : magnitude;
}

constexpr companding_law tabulate(unsigned (*code_of)(int), int (*value_of)(unsigned))
{
    companding_law law{};
    int index = 0;
    for (std::uint8_t &code : law.codes)
        code = static_cast<std::uint8_t>(code_of(static_cast<std::int16_t>(index++ << 2)));
    for (unsigned code = 0; code < law.values.size(); ++code)
        law.values[code] = static_cast<std::int16_t>(value_of(code));
    return law;
}

} // namespace

constinit const companding_law alaw = tabulate(alaw_code, alaw_value);
constinit const companding_law ulaw = tabulate(ulaw_code, ulaw_value);

void companding_law::compress(samples input, xq::mutable_bytes output) const
{
    std::transform(input.begin(), input.end(), output.begin(), [this](auto sample) { return compress(sample); });
}

void companding_law::expand(xq::bytes input, mutable_samples output) const
{
    std::transform(input.begin(), input.end(), output.begin(), [this](auto code) { return expand(code); });
}

const companding_law *companding_law_of(xqmedia_format_id format)
{
    return format == XQMEDIA_FORMAT_ALAW ? &alaw : format == XQMEDIA_FORMAT_ULAW ? &ulaw : nullptr;
}

} // namespace xqmedia
