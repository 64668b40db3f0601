#include <xqlib-util/sha1.hpp>

namespace {

constexpr unsigned steps_per_round = 20;

using message_schedule = std::array<std::uint32_t, 4 * steps_per_round>;

message_schedule expand(xq::hash_block block)
{
    message_schedule w;
    xq::byte_reader in{block};
    for (std::size_t t = 0; t < w.size(); ++t)
        w[t] = in.empty() ? std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1) : in.be32();
    return w;
}

/// f(t) + K(t) of RFC 3174 5.
std::uint32_t mix(unsigned round, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    switch (round) {
    case 0:
        return ((b & c) | (~b & d)) + 0x5a827999;
    case 1:
        return (b ^ c ^ d) + 0x6ed9eba1;
    case 2:
        return ((b & c) | (b & d) | (c & d)) + 0x8f1bbcdc;
    default:
        return (b ^ c ^ d) + 0xca62c1d6;
    }
}

void xq_sha1_transform(xq_sha1_context::chaining_words &state, xq::hash_block block)
{
    const message_schedule words = expand(block);

    auto [a, b, c, d, e] = state;
    for (unsigned step = 0; step < words.size(); ++step) {
        const std::uint32_t sum = std::rotl(a, 5) + mix(step / steps_per_round, b, c, d) + e + words[step];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = sum;
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d, state[4] + e};
}

} // namespace

void xq_sha1_init(xq_sha1_context *context)
{
    *context = {{.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}}};
}

void xq_sha1_update(xq_sha1_context *context, xq::bytes data)
{
    context->absorb(data, xq_sha1_transform);
}

xq_sha1_digest xq_sha1_final(xq_sha1_context *context)
{
    return context->finish(xq_sha1_transform, std::endian::big);
}
