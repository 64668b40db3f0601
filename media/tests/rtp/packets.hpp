// Hand-made packets.
#pragma once

#include <tests/support/hex.hpp>
#include <xq/bytes.hpp>
#include <xqmedia/rtp/rtp_session.hpp>

#include <vector>

namespace xq::test {

using packet = std::vector<std::uint8_t>;

inline packet to_packet(bytes data)
{
    return {data.begin(), data.end()};
}

inline packet rtp_packet(const xqmedia_rtp_hdr &header, const packet &payload)
{
    packet whole(XQMEDIA_RTP_HEADER_SIZE + payload.size());
    byte_writer out{whole};
    // 0x80 is version 2 without padding, extension or CSRCs. The marker shares a byte with the
    // payload type: 101 with the marker gives 0xe5.
    out.u8(0x80).u8(header.pt | (header.marker ? 0x80 : 0)).be16(header.seq).be32(header.ts).be32(header.ssrc);
    out.bytes(payload);
    return whole;
}

inline xqmedia_rtp_hdr header_of(const packet &rtp)
{
    byte_reader in{rtp};
    const std::uint16_t flags = in.be16();
    // Braces evaluate from left to right, which keeps the reads in wire order.
    return {(flags & 0x80) != 0, static_cast<std::uint8_t>(flags & 0x7f), in.be16(), in.be32(), in.be32()};
}

inline packet payload_of(const packet &rtp)
{
    return {rtp.begin() + XQMEDIA_RTP_HEADER_SIZE, rtp.end()};
}

/// The types of the parts of a compound RTCP packet.
inline std::vector<int> rtcp_types(const packet &compound)
{
    std::vector<int> types;
    // The length field counts 32-bit words beyond the first. For a length of 1, four bytes have
    // been read and four are skipped.
    for (byte_reader in{compound}; !in.empty(); in.skip(in.be16() * std::size_t{4}))
        types.push_back(in.be16() & 0xff);
    return types;
}

} // namespace xq::test
