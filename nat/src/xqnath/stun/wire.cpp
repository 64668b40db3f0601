/*
 * Turns STUN packets into lists of attributes and back. xq_stun_msg_check looks at the raw bytes
 * only, decode then walks the body one attribute at a time and can prepare an error response to a
 * bad request, and encode writes the attributes behind a header whose length is filled in later.
 * MESSAGE-INTEGRITY and FINGERPRINT each cover what precedes them, so both directions watch their
 * order. Decoding takes no key and so does not verify MESSAGE-INTEGRITY; message_integrity
 * computes the value to compare with.
 */
#include <xqnath/stun/wire.hpp>

#include <xq/log.hpp>
#include <xq/text_writer.hpp>
#include <xqlib-util/crc32.hpp>
#include <xqlib-util/hmac_sha1.hpp>
#include <xqnath/stun/attribute_codec_internal.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = "stun_msg";

constexpr std::size_t length_field_offset = 2;
constexpr std::size_t max_body_length = 0xffff;
// A four-byte attribute header and a 20-byte SHA-1 digest make 24 bytes; the fingerprint below
// takes 4 + 4 = 8.
constexpr std::size_t integrity_attr_size = XQ_STUN_ATTR_HEADER_SIZE + sizeof(xq_sha1_digest);
constexpr std::size_t fingerprint_attr_size = XQ_STUN_ATTR_HEADER_SIZE + sizeof(std::uint32_t);

/// "STUN" in ASCII; keeps the value apart from the CRC of another protocol on the same port.
constexpr std::uint32_t fingerprint_mask = 0x5354554E;

/// A receiver may skip an attribute that it does not know only from this type on.
constexpr std::uint16_t first_optional_type = 0x8000;

/// Every method that the library knows leaves the first byte at or below this.
constexpr std::uint8_t highest_first_byte = 0x01;

std::uint32_t fingerprint(xq::bytes covered)
{
    return xq_crc32_calc(covered) ^ fingerprint_mask;
}

// Accepts a message without FINGERPRINT, since the attribute is optional. It must be the last one,
// so looking at the final eight bytes is enough to find it.
xq_status check_fingerprint(xq::bytes message)
{
    if (message.size() < XQ_STUN_HEADER_SIZE + fingerprint_attr_size)
        return XQ_SUCCESS;

    xq::byte_reader last{message.last(fingerprint_attr_size)};
    if (last.be16() != XQ_STUN_ATTR_FINGERPRINT)
        return XQ_SUCCESS;
    if (last.be16() != sizeof(std::uint32_t))
        return XQNATH_ESTUNINATTRLEN;
    const xq::bytes covered = message.first(message.size() - fingerprint_attr_size);
    return last.be32() == fingerprint(covered) ? XQ_SUCCESS : XQNATH_ESTUNFINGERPRINT;
}

bool contains(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    return xq_stun_msg_find_attr(msg, type) != nullptr;
}

/// Decodes the attributes of one message, and prepares the answer when it is a bad request.
class body_decoder {
public:
    // An error response is prepared only for a request. For other messages the pointer is dropped
    // here, and the refusals below just return their status.
    body_decoder(xq_pool *pool, xq_stun_msg *msg, xq_stun_msg **error_response)
        : pool_{pool}, msg_{msg}, error_response_{msg->is_request() ? error_response : nullptr}
    {}

    xq_status decode(xq::bytes body)
    {
        xq::byte_reader in{body};
        while (in.remaining() >= XQ_STUN_ATTR_HEADER_SIZE) {
            const auto type = static_cast<xq_stun_attr_type>(in.be16());
            // The length counts the value without its padding: one of 5 bytes is followed by 3
            // more, which the skip below passes over to reach the next attribute. A length beyond
            // the end of the body makes the reader fail.
            const xq::bytes value = in.bytes(in.be16());
            if (!in.ok())
                return refuse_length(type);
            XQ_TRY(add(type, value));
            // The last attribute may come without its padding.
            in.skip(std::min(xqnath::padded(value.size()) - value.size(), in.remaining()));
        }
        // One to three bytes may be left, too few for an attribute header.
        if (in.empty())
            return XQ_SUCCESS;
        XQ_LOG(4, sender, "Error decoding STUN message: unparsed trailing %zu bytes", in.remaining());
        return XQNATH_EINSTUNMSGLEN;
    }

private:
    xq_status add(xq_stun_attr_type type, xq::bytes value)
    {
        const xq_stun_attr_desc *known = xq_stun_find_attr_desc(type);
        if (!known) {
            XQ_LOG(5, sender, "Unrecognized attribute type 0x%x", type);
            // An unknown type below 0x8000 has to be understood, so it ends the decoding with an
            // error. One from 0x8000 on is kept as raw bytes under an empty name.
            if (type < first_optional_type)
                return refuse_type(type);
        }

        const xq_stun_attr_desc descriptor = known ? *known : xq_stun_attr_desc{type, "", xq_stun_attr_family::binary};
        xq_stun_attr_hdr *attr = nullptr;
        if (const xq_status status = xqnath::decode_attr(pool_, descriptor, value, *msg_, &attr); status != XQ_SUCCESS)
            return refuse_value(descriptor.name, status);

        XQ_TRY(check_placement(type));
        if (!msg_->attrs.push_back(attr))
            return refuse(XQNATH_ESTUNTOOMANYATTR, XQ_STUN_SC_SERVER_ERROR);
        return XQ_SUCCESS;
    }

    xq_status check_placement(xq_stun_attr_type type)
    {
        const bool once_only = type == XQ_STUN_ATTR_MESSAGE_INTEGRITY || type == XQ_STUN_ATTR_FINGERPRINT;
        // Tested before the position, so a second FINGERPRINT is refused as a duplicate and not as
        // a misplaced attribute.
        if (once_only && contains(*msg_, type))
            return refuse(XQNATH_ESTUNDUPATTR, XQ_STUN_SC_BAD_REQUEST);
        // Whatever comes after FINGERPRINT is refused, because its checksum would not cover it.
        if (contains(*msg_, XQ_STUN_ATTR_FINGERPRINT))
            return refuse(XQNATH_ESTUNFINGERPOS, XQ_STUN_SC_BAD_REQUEST);
        return XQ_SUCCESS;
    }

    xq_status refuse_length(xq_stun_attr_type type)
    {
        xq::text_buffer<XQ_ERR_MSG_SIZE> reason;
        reason.printf("Attribute %s has invalid length", xq_stun_get_attr_name(type));
        XQ_LOG(4, sender, "Error decoding message: %.*s", XQ_STR_ARG(reason.str()));
        return refuse(XQNATH_ESTUNINATTRLEN, XQ_STUN_SC_BAD_REQUEST, reason.str());
    }

    xq_status refuse_value(const char *name, xq_status status)
    {
        const xq::status_text fault{status};
        XQ_LOG(4, sender, "Error parsing STUN attribute %s: %s", name, fault.c_str());
        xq::text_buffer<XQ_ERR_MSG_SIZE> reason;
        return refuse(status, XQ_STUN_SC_BAD_REQUEST, reason.printf("%s in %s", fault.c_str(), name).c_str());
    }

    xq_status refuse_type(std::uint16_t type)
    {
        // The answer names the one type that stopped the decoding; later unknown ones are not
        // collected.
        if (xq_stun_msg *answer = make_answer(XQ_STUN_SC_UNKNOWN_ATTRIBUTE, {}))
            xq_stun_msg_add_unknown_attr(pool_, answer, {&type, 1});
        return xq_status_from_stun_code(XQ_STUN_SC_UNKNOWN_ATTRIBUTE);
    }

    xq_status refuse(xq_status status, int code, xq_str reason = {})
    {
        make_answer(code, reason);
        return status;
    }

    xq_stun_msg *make_answer(int code, xq_str reason)
    {
        // Null means that no answer is wanted or that none could be made. The decoding error is
        // returned either way.
        if (!error_response_ || xq_stun_msg_create_response(pool_, *msg_, code, reason, error_response_) != XQ_SUCCESS)
            return nullptr;
        return *error_response_;
    }

    xq_pool *pool_;
    xq_stun_msg *msg_;
    xq_stun_msg **error_response_;
};

// Looks at each attribute's predecessor, so the last one is free to be either of the two.
// MESSAGE-INTEGRITY may be followed by FINGERPRINT alone, and nothing may follow that.
xq_status check_attr_order(const xq_stun_msg &msg)
{
    for (std::size_t i = 1; i < msg.attrs.size(); ++i) {
        const xq_stun_attr_type previous = msg.attrs[i - 1]->type;
        if (previous == XQ_STUN_ATTR_FINGERPRINT)
            return XQNATH_ESTUNFINGERPOS;
        if (previous == XQ_STUN_ATTR_MESSAGE_INTEGRITY && msg.attrs[i]->type != XQ_STUN_ATTR_FINGERPRINT)
            return XQNATH_ESTUNMSGINTPOS;
    }
    return XQ_SUCCESS;
}

/// Makes the header count what has been written, and `upcoming` bytes more.
std::uint16_t set_length_field(const xq::byte_writer &out, std::size_t upcoming)
{
    // The field leaves out the 20 header bytes: with 52 bytes written and 8 to come it gets 52 + 8
    // - 20 = 40.
    const auto length = static_cast<std::uint16_t>(out.size() + upcoming - XQ_STUN_HEADER_SIZE);
    xq::byte_writer{out.written().subspan(length_field_offset)}.be16(length);
    return length;
}

/// Gives MESSAGE-INTEGRITY and FINGERPRINT their values, which depend on what has been written before them.
xq_status seal(xq_stun_attr_hdr *attr, const xq::byte_writer &out, xq_str key)
{
    // The hash needs no change to the buffer, since message_integrity puts in a length of its own.
    if (attr->family == xq_stun_attr_family::msgint) {
        if (key.empty())
            return XQ_EINVALIDOP;
        static_cast<xq_stun_msgint_attr *>(attr)->hmac = xqnath::message_integrity(out.written(), key);
    } else if (attr->family == xq_stun_attr_family::uint32 && attr->type == XQ_STUN_ATTR_FINGERPRINT) {
        // The checksum covers the header, so the length must count the FINGERPRINT attribute
        // before the CRC is taken, or a receiver would compute another value.
        set_length_field(out, fingerprint_attr_size);
        static_cast<xq_stun_uint_attr *>(attr)->value = fingerprint(out.written());
    }
    return XQ_SUCCESS;
}

} // namespace

void xqnath::read_header(xq::byte_reader &in, xq_stun_msg *msg)
{
    msg->type = in.be16();
    msg->length = in.be16();
    msg->magic = in.be32();
    in.copy_to(msg->tsx_id);
}

xq_sha1_digest xqnath::message_integrity(xq::bytes signed_part, xq_str key)
{
    // RFC 5389, 15.4: the header is hashed as if the message ended with MESSAGE-INTEGRITY.
    std::array<std::uint8_t, sizeof(std::uint16_t)> length;
    // For 52 signed bytes this is 52 - 20 + 24 = 56. The length in the packet may differ, as a
    // FINGERPRINT after the hash adds 8, so the hash is taken in three pieces with this value in
    // place of the field.
    xq::byte_writer{length}.be16(
        static_cast<std::uint16_t>(signed_part.size() - XQ_STUN_HEADER_SIZE + integrity_attr_size));

    xq_hmac_sha1_context hmac;
    xq_hmac_sha1_init(&hmac, xq::as_bytes(key));
    xq_hmac_sha1_update(&hmac, signed_part.first(length_field_offset));
    xq_hmac_sha1_update(&hmac, length);
    xq_hmac_sha1_update(&hmac, signed_part.subspan(length_field_offset + length.size()));
    return xq_hmac_sha1_final(&hmac);
}

xq_status xq_stun_msg_check(xq::bytes packet, unsigned options)
{
    if (packet.size() < XQ_STUN_HEADER_SIZE)
        return XQNATH_EINSTUNMSGLEN;
    if (packet[0] > highest_first_byte)
        return XQNATH_EINSTUNMSGTYPE;

    xq::byte_reader in{packet};
    xq_stun_msg header;
    xqnath::read_header(in, &header);
    in.skip(header.length);
    // The skip fails if the packet is shorter than its header says. Bytes after the message are an
    // error in a datagram, but in a stream they may belong to the next message.
    if (!in.ok() || header.length % xqnath::wire_alignment != 0 || ((options & XQ_STUN_IS_DATAGRAM) && !in.empty()))
        return XQNATH_EINSTUNMSGLEN;

    // Without the magic value the message is accepted with no look at a fingerprint.
    if (header.magic != XQ_STUN_MAGIC || (options & XQ_STUN_NO_FINGERPRINT_CHECK))
        return XQ_SUCCESS;
    return check_fingerprint(packet.first(in.position()));
}

xq_status xq_stun_msg_decode(xq_pool *pool, xq::bytes packet, unsigned options, xq_stun_msg **out,
                             std::size_t *parsed_length, xq_stun_msg **error_response)
{
    if (!pool || packet.empty() || !out)
        return XQ_EINVAL;
    // Both optional outputs are cleared before anything can fail, so after an error a length of 0
    // and a null response can be relied on. `*out` is written only on success.
    if (parsed_length)
        *parsed_length = 0;
    if (error_response)
        *error_response = nullptr;
    if (options & XQ_STUN_CHECK_PACKET)
        XQ_TRY(xq_stun_msg_check(packet, options));

    xq::byte_reader in{packet};
    auto *msg = xq::pool_new<xq_stun_msg>(pool);
    xqnath::read_header(in, msg);
    const xq::bytes body = in.bytes(msg->length);
    if (!in.ok())
        return XQNATH_EINSTUNMSGLEN;
    XQ_TRY(body_decoder{pool, msg, error_response}.decode(body));

    *out = msg;
    if (parsed_length)
        *parsed_length = in.position();
    return XQ_SUCCESS;
}

xq_status xq_stun_msg_encode(xq_stun_msg *msg, xq::mutable_bytes buffer, xq_str key, xq::bytes *packet)
{
    if (!msg || buffer.empty() || !packet)
        return XQ_EINVAL;
    // Checked before any byte is written, since seal works on what precedes an attribute and a
    // wrong order would give values that do not cover the message.
    XQ_TRY(check_attr_order(*msg));

    // The cap keeps the body within 65535 bytes, so the final length fits its 16-bit field even
    // when the buffer is larger.
    xq::byte_writer out{buffer.first(std::min(buffer.size(), XQ_STUN_HEADER_SIZE + max_body_length))};
    if (!out.be16(msg->type).be16(0).be32(msg->magic).bytes(msg->tsx_id).ok())
        return XQ_ETOOSMALL;
    for (xq_stun_attr_hdr *attr : msg->attrs) {
        // Each value is computed just before its attribute is written, when the buffer holds
        // exactly the bytes it covers. The result is also stored in the attribute, so encoding
        // changes the message.
        XQ_TRY(seal(attr, out, key));
        XQ_TRY(xqnath::encode_attr(out, *attr, *msg));
    }

    // Replaces the zero written at the start, and any length set for the fingerprint, by the size
    // of the finished body.
    msg->length = set_length_field(out, 0);
    *packet = out.written();
    return XQ_SUCCESS;
}
