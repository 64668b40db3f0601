#include <xqlib-util/hmac_sha1.hpp>

#include <initializer_list>

namespace {

using key_block = std::array<std::uint8_t, xq::hash_block_size>;

constexpr std::uint8_t inner_pad_byte = 0x36;
constexpr std::uint8_t outer_pad_byte = 0x5c;

xq_sha1_digest sha1_of(std::initializer_list<xq::bytes> pieces)
{
    xq_sha1_context context;
    xq_sha1_init(&context);
    for (const xq::bytes piece : pieces)
        xq_sha1_update(&context, piece);
    return xq_sha1_final(&context);
}

key_block padded_key(xq::bytes key, std::uint8_t pad_byte)
{
    key_block block{};
    if (key.size() > block.size())
        xq::byte_writer{block}.bytes(sha1_of({key}));
    else
        xq::byte_writer{block}.bytes(key);

    for (std::uint8_t &byte : block)
        byte ^= pad_byte;
    return block;
}

} // namespace

void xq_hmac_sha1_init(xq_hmac_sha1_context *context, xq::bytes key)
{
    context->outer_pad = padded_key(key, outer_pad_byte);
    xq_sha1_init(&context->sha1);
    xq_sha1_update(&context->sha1, padded_key(key, inner_pad_byte));
}

void xq_hmac_sha1_update(xq_hmac_sha1_context *context, xq::bytes data)
{
    xq_sha1_update(&context->sha1, data);
}

xq_sha1_digest xq_hmac_sha1_final(xq_hmac_sha1_context *context)
{
    const xq_sha1_digest inner = xq_sha1_final(&context->sha1);
    const xq_sha1_digest outer = sha1_of({context->outer_pad, inner});
    *context = {};
    return outer;
}
