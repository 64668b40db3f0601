#include <xqlib-util/md5.hpp>

namespace {

constexpr unsigned steps_per_round = 16;

/// The integer part of 2^32 * |sin(step + 1)|.
constexpr std::array<std::uint32_t, 4 * steps_per_round> sines{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

struct md5_round {
    std::array<int, 4> rotations;
    /// Step i of the round reads the word (first_word + i * word_stride) mod 16.
    unsigned first_word;
    unsigned word_stride;
};

constexpr md5_round rounds[] = {
    {{7, 12, 17, 22}, 0, 1},
    {{5, 9, 14, 20}, 1, 5},
    {{4, 11, 16, 23}, 5, 3},
    {{6, 10, 15, 21}, 0, 7},
};

/// F, G, H and I of RFC 1321 3.4.
std::uint32_t mix(unsigned round, std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    switch (round) {
    case 0:
        return (x & y) | (~x & z);
    case 1:
        return (x & z) | (y & ~z);
    case 2:
        return x ^ y ^ z;
    default:
        return y ^ (x | ~z);
    }
}

void xq_md5_transform(xq_md5_context::chaining_words &state, xq::hash_block block)
{
    std::array<std::uint32_t, 16> words;
    xq::byte_reader in{block};
    for (std::uint32_t &word : words)
        word = in.le32();

    auto [a, b, c, d] = state;
    for (unsigned step = 0; step < sines.size(); ++step) {
        const unsigned round = step / steps_per_round;
        const auto &[rotations, first_word, word_stride] = rounds[round];
        const std::uint32_t word = words[(first_word + step * word_stride) % words.size()];
        const std::uint32_t sum = a + mix(round, b, c, d) + word + sines[step];
        a = d;
        d = c;
        c = b;
        b += std::rotl(sum, rotations[step % rotations.size()]);
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d};
}

} // namespace

void xq_md5_init(xq_md5_context *context)
{
    *context = {{.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}}};
}

void xq_md5_update(xq_md5_context *context, xq::bytes data)
{
    context->absorb(data, xq_md5_transform);
}

xq_md5_digest xq_md5_final(xq_md5_context *context)
{
    return context->finish(xq_md5_transform, std::endian::little);
}
