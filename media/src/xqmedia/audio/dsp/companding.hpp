// The two companding laws of ITU-T G.711, between 16-bit samples and 8-bit codes.
#pragma once

#include <xqmedia/audio/format.hpp>
#include <xqmedia/audio/frame.hpp>

#include <array>

namespace xqmedia {

struct companding_law {
    /// Indexed by the upper 14 bits of a sample.
    std::array<std::uint8_t, 16384> codes;
    std::array<std::int16_t, 256> values;

    std::uint8_t compress(std::int16_t sample) const { return codes[static_cast<std::uint16_t>(sample) >> 2]; }
    std::int16_t expand(std::uint8_t code) const { return values[code]; }

    // Each converts all of its input, for which the output must have room.
    void compress(samples input, xq::mutable_bytes output) const;
    void expand(xq::bytes input, mutable_samples output) const;
};

extern const companding_law alaw;
extern const companding_law ulaw;

/// Null for a format that is neither.
const companding_law *companding_law_of(xqmedia_format_id format);

} // namespace xqmedia
