/*
 * Translates single attributes between wire form and pool records. Decoding runs a reader chosen
 * by the descriptor's family, then demands that the value was consumed exactly. Encoding reserves
 * the header, lets a visitor write the value, and fills in the header once the length is known.
 * Both directions share one XOR routine for masked addresses, since applying the mask twice
 * restores the address.
 */
#include <xqnath/stun/attribute_codec_internal.hpp>

#include <xqnath/stun/wire.hpp>

namespace xqnath {
namespace {

enum wire_family : std::uint8_t { wire_ipv4 = 1, wire_ipv6 = 2 };

/// ERROR-CODE holds the hundreds and the rest apart.
constexpr int codes_per_class = 100;

/// Masks or unmasks an address, so that a NAT which rewrites whatever looks like its own does not (RFC 5389, 15.2).
xq_sockaddr xor_address(const xq_sockaddr &address, const xq_stun_msg &msg)
{
    xq_in6_addr masked;
    // The mask is the cookie followed by the transaction id, 16 bytes in all. An IPv4 address
    // meets just the four cookie bytes, an IPv6 address the id too.
    xq::byte_writer{masked}.be32(XQ_STUN_MAGIC).bytes(msg.tsx_id);

    const xq::bytes plain = xq_sockaddr_get_addr(address);
    for (std::size_t i = 0; i < plain.size(); ++i)
        masked[i] ^= plain[i];
    // The shift binds tighter than the XOR, so the port meets the upper half of the cookie: with
    // 0x2112A442, port 3478 (0x0D96) becomes 0x2C84.
    const auto port = static_cast<std::uint16_t>(xq_sockaddr_get_port(address) ^ XQ_STUN_MAGIC >> 16);
    return xq::make_sockaddr(xq::bytes{masked}.first(plain.size()), port);
}

/// Reads the value of one attribute into a new record. A value of the wrong size leaves `in` failed or unfinished.
struct value_reader {
    xq_pool *pool;
    const xq_stun_attr_desc &descriptor;
    const xq_stun_msg &msg;
    xq::byte_reader in;
    // Taken before anything is read, so it stays the full value size while `in` advances. It must
    // be declared after `in`, from which it is initialised.
    std::size_t length = in.remaining();
    xq_status status = XQ_SUCCESS;

    template <class Record, class... Values>
    Record *make(Values... values)
    {
        return new_attr<Record>(pool, descriptor.type, length, values...);
    }

    xq_str rest_as_text() { return xq_str_dup(pool, in.text(in.remaining())); }

    xq_stun_attr_hdr *address()
    {
        in.skip(1);
        const std::uint8_t family = in.u8();
        const std::uint16_t port = in.be16();
        // The error is noted and reading goes on; `decode_attr` reports it afterwards in
        // preference to a wrong length.
        if (in.ok() && family != wire_ipv4 && family != wire_ipv6)
            status = XQNATH_EINVAF;

        const xq::bytes host = in.bytes(family == wire_ipv4 ? sizeof(xq_in_addr) : sizeof(xq_in6_addr));
        const xq_sockaddr read = xq::make_sockaddr(host, port);
        return make<xq_stun_sockaddr_attr>(descriptor.xor_ed, descriptor.xor_ed ? xor_address(read, msg) : read);
    }

    xq_stun_attr_hdr *msgint()
    {
        auto *attr = make<xq_stun_msgint_attr>();
        in.copy_to(attr->hmac);
        return attr;
    }

    xq_stun_attr_hdr *errcode()
    {
        in.skip(2);
        // Read in a statement of its own, because the order in which two reads within one
        // expression run is unspecified. Bytes 4 and 38 give 438.
        const int hundreds = in.u8();
        const int code = hundreds * codes_per_class + in.u8();
        return make<xq_stun_errcode_attr>(code, rest_as_text());
    }

    xq_stun_attr_hdr *unknown_list()
    {
        auto *attr = make<xq_stun_unknown_attr>();
        // The record has room for 16 types. A further one sets the status, while the loop still
        // runs to the end of the value.
        while (in.remaining() >= sizeof(std::uint16_t))
            if (!attr->types.push_back(in.be16()))
                status = XQ_ETOOMANY;
        // Drops an odd last byte, which would otherwise fail the check for an empty reader: a
        // value of 5 bytes gives two types and skips one byte.
        in.skip(in.remaining());
        return attr;
    }

    xq_stun_attr_hdr *read()
    {
        switch (descriptor.family) {
        case xq_stun_attr_family::address:
            return address();
        case xq_stun_attr_family::string:
            return make<xq_stun_string_attr>(rest_as_text());
        case xq_stun_attr_family::msgint:
            return msgint();
        case xq_stun_attr_family::errcode:
            return errcode();
        case xq_stun_attr_family::unknown_list:
            return unknown_list();
        case xq_stun_attr_family::uint32:
            return make<xq_stun_uint_attr>(in.be32());
        case xq_stun_attr_family::uint64:
            return make<xq_stun_uint64_attr>(in.be64());
        case xq_stun_attr_family::binary:
            // Copied into the pool, so that the record does not depend on the packet buffer.
            return make<xq_stun_binary_attr>(xq::pool_copy(pool, in.bytes(length)));
        case xq_stun_attr_family::empty:
            break;
        }
        return make<xq_stun_empty_attr>();
    }
};

/// Writes the value of a record; what it writes counts in the attribute's length.
struct value_writer {
    xq::byte_writer &out;
    const xq_stun_msg &msg;
    xq_status status = XQ_SUCCESS;

    void operator()(const xq_stun_sockaddr_attr &attr)
    {
        // An address without a family has no length and cannot be sent. Writing continues, but
        // `encode_attr` returns this status.
        if (xq_sockaddr_get_addr_len(attr.address) == 0)
            status = XQNATH_EINVAF;
        const xq_sockaddr address = attr.xor_ed ? xor_address(attr.address, msg) : attr.address;
        out.u8(0).u8(address.family() == XQ_AF_INET ? wire_ipv4 : wire_ipv6);
        out.be16(xq_sockaddr_get_port(address)).bytes(xq_sockaddr_get_addr(address));
    }

    void operator()(const xq_stun_string_attr &attr)
    {
        // Padding written here counts in the attribute's length, unlike the padding that
        // `encode_attr` adds. A SOFTWARE text of 5 bytes gets length 8; a USERNAME of 5 bytes in a
        // message with the cookie keeps length 5 and is followed by 3 bytes of padding.
        out.text(attr.value);
        // RFC 3489 servers know no padding, and SOFTWARE is the one string that they get from an RFC 5389 client.
        if (msg.magic != XQ_STUN_MAGIC || attr.type == XQ_STUN_ATTR_SOFTWARE)
            out.align(wire_alignment);
    }

    void operator()(const xq_stun_errcode_attr &attr)
    {
        out.be16(0);
        out.u8(static_cast<std::uint8_t>(attr.code / codes_per_class));
        out.u8(static_cast<std::uint8_t>(attr.code % codes_per_class));
        out.text(attr.reason);
    }

    void operator()(const xq_stun_unknown_attr &attr)
    {
        for (const std::uint16_t type : attr.types)
            out.be16(type);
    }

    void operator()(const xq_stun_msgint_attr &attr) { out.bytes(attr.hmac); }
    void operator()(const xq_stun_uint_attr &attr) { out.be32(attr.value); }
    void operator()(const xq_stun_uint64_attr &attr) { out.be64(attr.value); }
    void operator()(const xq_stun_binary_attr &attr) { out.bytes(attr.data); }
    void operator()(const xq_stun_empty_attr &) {}
};

} // namespace

xq_status decode_attr(xq_pool *pool, const xq_stun_attr_desc &descriptor, xq::bytes value, const xq_stun_msg &msg,
                      xq_stun_attr_hdr **out)
{
    value_reader reader{pool, descriptor, msg, xq::byte_reader{value}};
    *out = reader.read();
    // `*out` is set even on failure, so the status decides whether the record may be used.
    XQ_TRY(reader.status);
    // Too short a value fails the reader and too long a one leaves bytes over: a 32-bit attribute
    // with 3 or 5 bytes is refused, as is an empty attribute that has a value.
    return reader.in.ok() && reader.in.empty() ? XQ_SUCCESS : XQNATH_ESTUNINATTRLEN;
}

xq_status encode_attr(xq::byte_writer &out, const xq_stun_attr_hdr &attr, const xq_stun_msg &msg)
{
    if (!xq_stun_find_attr_desc(attr.type) && attr.family != xq_stun_attr_family::binary)
        return XQ_EBUG;

    // The length is not known until the value is written, so the header's place is held first.
    // `start` is taken after it, which keeps the header out of the length.
    xq::byte_writer header{out.reserve(XQ_STUN_ATTR_HEADER_SIZE)};
    const std::size_t start = out.size();
    value_writer writer{out, msg};
    // The writer goes in by reference, so a status set during the visit can be read on the next
    // line.
    visit_attr(attr, writer);
    XQ_TRY(writer.status);

    header.be16(attr.type).be16(static_cast<std::uint16_t>(out.size() - start));
    // Space is checked once, here, for header, value and padding together.
    return out.align(wire_alignment).ok() ? XQ_SUCCESS : XQ_ETOOSMALL;
}

} // namespace xqnath
