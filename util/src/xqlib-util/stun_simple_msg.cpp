#include <xqlib-util/stun_simple_msg.hpp>

#include <xq/log.hpp>
#include <xqlib-util/errors.hpp>

namespace {

constexpr const char *sender = "stun_simple";
constexpr std::size_t attribute_alignment = 4;

bool is_known(xq_stun_simple_msg_type type)
{
    using enum xq_stun_simple_msg_type;
    return type == binding_request || type == binding_response || type == binding_error_response ||
           type == shared_secret_request || type == shared_secret_response || type == shared_secret_error_response;
}

bool is_known(xq_stun_simple_attr_type type)
{
    return type <= xq_stun_simple_attr_type::reflected_from || type == xq_stun_simple_attr_type::xor_mapped_address;
}

xq_status parse_attributes(xq::byte_reader &in, xq_stun_simple_msg *message)
{
    for (int index = 0; !in.empty(); ++index) {
        const xq_stun_simple_attr attribute{.type = xq_stun_simple_attr_type{in.be16()}, .value = in.bytes(in.be16())};
        in.skip((attribute_alignment - attribute.value.size() % attribute_alignment) % attribute_alignment);
        if (!in.ok()) {
            XQ_LOG(4, sender, "Error: length mismatch in attr %d", index);
            return XQLIB_UTIL_ESTUNINATTRLEN;
        }
        if (!is_known(attribute.type))
            XQ_LOG(5, sender, "Warning: unknown attr type %x in attr %d. Attribute was ignored.",
                   static_cast<unsigned>(attribute.type), index);
        message->attributes.push_back(attribute);
    }
    return XQ_SUCCESS;
}

} // namespace

std::array<std::uint8_t, XQ_STUN_SIMPLE_HEADER_SIZE> xq_stun_simple_create_msg(const xq_stun_simple_id &id)
{
    std::array<std::uint8_t, XQ_STUN_SIMPLE_HEADER_SIZE> request{};
    xq::byte_writer out{request};
    out.be16(static_cast<std::uint16_t>(xq_stun_simple_msg_type::binding_request)).be16(0);
    for (const std::uint32_t word : id)
        out.be32(word);
    return request;
}

xq_status xq_stun_simple_parse_msg(xq::bytes packet, xq_stun_simple_msg *message)
{
    if (!message)
        return XQ_EINVAL;

    xq::byte_reader in{packet};
    *message = {.type = xq_stun_simple_msg_type{in.be16()}};
    const std::size_t body_length = in.be16();
    for (std::uint32_t &word : message->id)
        word = in.be32();

    if (in.ok() && !is_known(message->type)) {
        XQ_LOG(4, sender, "Error: unknown msg type %d", static_cast<int>(message->type));
        return XQLIB_UTIL_ESTUNINMSGTYPE;
    }
    if (!in.ok() || body_length != in.remaining()) {
        XQ_LOG(4, sender, "Error: invalid msg_len %d (expecting %d)", static_cast<int>(body_length),
               static_cast<int>(in.remaining()));
        return XQLIB_UTIL_ESTUNINMSGLEN;
    }
    return parse_attributes(in, message);
}

const xq_stun_simple_attr *xq_stun_simple_find_attr(const xq_stun_simple_msg &message, xq_stun_simple_attr_type type)
{
    for (const xq_stun_simple_attr &attribute : message.attributes)
        if (attribute.type == type)
            return &attribute;
    return nullptr;
}
