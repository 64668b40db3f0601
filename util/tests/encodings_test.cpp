/*
 * Compares the digests, checksum and text encodings with known results. Each algorithm is wrapped
 * in a function with the same signature, taking a list of pieces and a key, so that one table can
 * hold them all. The vector test cuts every input in three ways and expects the same text each
 * time, which covers both the incremental interfaces and the buffering between calls. Base64 and
 * percent escaping also have tests of their own for malformed input and tight buffers.
 */
#include <xqlib-util/base64.hpp>
#include <xqlib-util/crc32.hpp>
#include <xqlib-util/escape.hpp>
#include <xqlib-util/hmac_sha1.hpp>
#include <xqlib-util/md5.hpp>

#include <tests/support/runtime.hpp>

#include <vector>

namespace {

using namespace std::literals;
using pieces = std::vector<xq::bytes>;

// 64 characters are enough for the longest digest here, SHA-1 with 40 digits. The result is copied
// because the buffer is local.
std::string hex(xq::bytes data)
{
    xq::text_buffer<64> out;
    return std::string{out.hex(data).str().view()};
}

std::string repeated(std::string_view text, std::size_t count)
{
    std::string all;
    while (count--)
        all += text;
    return all;
}

// Empty data gives an empty list, not a list with one empty piece. A piece size of 0 is only
// allowed with empty data, as the loop would otherwise never advance.
pieces cut(xq::bytes data, std::size_t piece_size)
{
    pieces all;
    for (; !data.empty(); data = data.subspan(all.back().size()))
        all.push_back(data.first(std::min(piece_size, data.size())));
    return all;
}

// The type of the final function is left open because each algorithm returns its own type of
// result, while all update functions have the same shape.
template <class Context, class Final>
auto run(Context &context, void (*update)(Context *, xq::bytes), Final final, const pieces &input)
{
    for (const xq::bytes piece : input)
        update(&context, piece);
    return final(&context);
}

// The unnamed key is there only to match the signature the table needs.
std::string md5(const pieces &input, xq::bytes)
{
    xq_md5_context context;
    xq_md5_init(&context);
    return hex(run(context, xq_md5_update, xq_md5_final, input));
}

std::string sha1(const pieces &input, xq::bytes)
{
    xq_sha1_context context;
    xq_sha1_init(&context);
    return hex(run(context, xq_sha1_update, xq_sha1_final, input));
}

std::string hmac_sha1(const pieces &input, xq::bytes key)
{
    xq_hmac_sha1_context context;
    xq_hmac_sha1_init(&context, key);
    return hex(run(context, xq_hmac_sha1_update, xq_hmac_sha1_final, input));
}

std::string crc32(const pieces &input, xq::bytes)
{
    xq_crc32_context context;
    xq_crc32_init(&context);
    // A single piece goes through the one-shot function and anything else through the incremental
    // one, so "123456789" checks both: whole, and as three pieces of 3.
    const std::uint32_t value =
        input.size() == 1 ? xq_crc32_calc(input[0]) : run(context, xq_crc32_update, xq_crc32_final, input);
    std::array<std::uint8_t, 4> buffer;
    // Most significant byte first, so the hex text reads like the number itself.
    return hex(xq::byte_writer{buffer}.be32(value).written());
}

/// Encodes piece by piece, which is sound for pieces of whole 3-byte groups, and checks the way back.
std::string base64(const pieces &input, xq::bytes)
{
    std::string all;
    for (const xq::bytes piece : input) {
        // Sized for the piece beforehand, then cut to the length actually written before the text
        // is decoded again.
        std::string text(xq_base64_encode_size(piece.size()), '\0');
        std::vector<std::uint8_t> decoded(piece.size());
        std::size_t length = 0;
        EXPECT_OK(xq_base64_encode(piece, text, &length));
        text.resize(length);
        EXPECT_OK(xq_base64_decode(text, decoded, &length));
        EXPECT_EQ(xq::as_str(decoded).substr(0, length), xq::as_str(piece));
        all += text;
    }
    return all;
}

TEST(Encodings, PublishedVectorsWholeAndInPieces)
{
    const struct {
        std::string (*compute)(const pieces &input, xq::bytes key);
        std::string input;
        const char *result;
        // Last and with a default, so vectors without a key can leave it out. Inputs and keys come
        // from plain literals and would end at a zero byte.
        std::string key = {};
    } vectors[] = {
        // RFC 1321 A.5
        {md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {md5, repeated("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
        // RFC 3174 7.3
        {sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {sha1, repeated("a", 1'000'000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {sha1, repeated("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        // RFC 2202 3
        {hmac_sha1, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00", repeated("\x0b", 20)},
        {hmac_sha1, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "Jefe"},
        {hmac_sha1, repeated("\xdd", 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3", repeated("\xaa", 20)},
        {hmac_sha1, "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", repeated("\x0c", 20)},
        {hmac_sha1, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112", repeated("\xaa", 80)},
        {hmac_sha1, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", repeated("\xaa", 80)},
        // RFC 4648 9 and 10
        {base64, "\x14\xfb\x9c\x03\xd9\x7e", "FPucA9l+"},
        {base64, "", ""},
        {base64, "f", "Zg=="},
        {base64, "fo", "Zm8="},
        {base64, "foo", "Zm9v"},
        {base64, "foob", "Zm9vYg=="},
        {base64, "fooba", "Zm9vYmE="},
        {base64, "foobar", "Zm9vYmFy"},
        // The customary check value
        {crc32, "123456789", "cbf43926"},
    };
    for (const auto &[compute, input, result, key] : vectors)
        for (const std::size_t piece_size : {input.size(), std::size_t{3}, std::size_t{63}})
            EXPECT_EQ(compute(cut(xq::as_bytes(input), piece_size), xq::as_bytes(key)), result) << piece_size;
}

TEST(Encodings, Base64DecodingSkipsWhatItCannotUse)
{
    // Line breaks and foreign characters are passed over and missing padding is accepted. In
    // "Zm9vY" the last character carries only 6 bits, too few for a byte, and is dropped.
    const std::pair<xq_str, xq_str> cases[] = {{"aG\r\nk=", "hi"}, {"aGk", "hi"}, {"Zm9vY", "foo"}, {"=\xff=", ""}};
    for (const auto &[text, data] : cases) {
        std::array<std::uint8_t, 8> buffer{};
        std::size_t length = 0;
        ASSERT_OK(xq_base64_decode(text, buffer, &length));
        EXPECT_EQ(xq::as_str(buffer).substr(0, length), data);
    }
}

TEST(Encodings, Base64RefusesSmallBuffers)
{
    std::array<std::uint8_t, 2> data{};
    std::array<char, 4> text{};
    std::size_t length = 0;
    // The text decodes to 3 bytes and the buffer has 2. Below, 4 bytes encode to 8 characters and
    // the buffer has 4.
    EXPECT_EQ(xq_base64_decode("Zm9v", data, &length), XQ_ETOOSMALL);
    EXPECT_EQ(xq_base64_encode(xq::as_bytes("food"), text, &length), XQ_ETOOSMALL);
}

TEST(Encodings, PercentEscaping)
{
    xq::test::runtime runtime;
    // A percent sign without two hex digits behind it stays as it is: in "%%41%zz%" only "%41" is
    // decoded. Decoding is done once, so "%2541" gives "%41" and not "A".
    const std::pair<xq_str, xq_str> cases[] = {
        {"a%2Fb%2f", "a/b/"}, {"%00%e9", "\0\xe9"sv}, {"%4", "%4"}, {"%%41%zz%", "%A%zz%"}, {"%2541", "%41"},
    };
    for (const auto &[escaped, plain] : cases)
        EXPECT_EQ(xq_str_unescape(runtime.pool(), escaped), plain);
    const xq_str untouched = "plain";
    // Text without escapes is returned as the same pointer, without a copy.
    EXPECT_EQ(xq_str_unescape(runtime.pool(), untouched).ptr, untouched.ptr);

    xq_cs_buf classes;
    xq_char_spec letters;
    ASSERT_OK(xq_cs_init(&classes, &letters));
    xq_cs_add_alpha(&letters);
    // "a b\xe9" grows to 1 + 3 + 1 + 3 = 8 characters and fills the buffer exactly. One more
    // letter makes 9, which is refused.
    std::string buffer(8, '\0');
    EXPECT_EQ(xq_str_escape(buffer, "a b\xe9", letters), 8);
    EXPECT_EQ(buffer, "a%20b%e9");
    EXPECT_EQ(xq_str_escape(buffer, "aa b\xe9", letters), -1);
}

} // namespace
