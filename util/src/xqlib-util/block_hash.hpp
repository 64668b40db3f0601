// What MD5 and SHA-1 share: the input is cut into 64-byte blocks, and ends with padding and its own length.
#pragma once

#include <xq/bytes.hpp>

#include <array>
#include <bit>

namespace xq {

inline constexpr std::size_t hash_block_size = 64;

using hash_block = std::span<const std::uint8_t, hash_block_size>;

template <std::size_t Words>
struct block_hash {
    using chaining_words = std::array<std::uint32_t, Words>;
    using transform_function = void (*)(chaining_words &state, hash_block block);

    chaining_words state{};
    std::uint64_t byte_count = 0;
    std::array<std::uint8_t, hash_block_size> block{};

    void absorb(bytes data, transform_function transform)
    {
        for (const std::uint8_t byte : data) {
            block[byte_count % hash_block_size] = byte;
            if (++byte_count % hash_block_size == 0)
                transform(state, block);
        }
    }

    /// Ends the input, returns the digest and zeroes everything, since the input may have been a secret.
    std::array<std::uint8_t, 4 * Words> finish(transform_function transform, std::endian order)
    {
        const bool big = order == std::endian::big;
        const std::uint64_t bit_count = byte_count * 8;

        std::array<std::uint8_t, hash_block_size + sizeof bit_count> trailer{};
        byte_writer padding{trailer};
        padding.u8(0x80).fill(hash_block_size - 1 - (byte_count + sizeof bit_count) % hash_block_size);
        padding.be64(big ? bit_count : __builtin_bswap64(bit_count));
        absorb(padding.written(), transform);

        std::array<std::uint8_t, 4 * Words> digest{};
        byte_writer out{digest};
        for (const std::uint32_t word : state)
            out.be32(big ? word : __builtin_bswap32(word));
        *this = {};
        return digest;
    }
};

} // namespace xq
