/*
 * Builds STUN messages in a pool and searches them. The functions that add a typed attribute check
 * the value's size, allocate a record with its encoded length, and hand it to
 * xq_stun_msg_add_attr, which alone appends to the list and reports a full one. Responses are
 * built from the request they answer, so that the two share a method, magic and transaction id.
 * Lookups go through xq_stun_msg_find_attr, which decides what behind MESSAGE-INTEGRITY may be
 * seen.
 */
#include <xqnath/stun/message.hpp>

#include <xq/random.hpp>
#include <xq/runtime.hpp>
#include <xq/text_writer.hpp>
#include <xqnath/common/names.hpp>

#include <atomic>
#include <bit>

using xqnath::new_attr;

namespace {

// The largest number that a 16-bit attribute length can hold.
constexpr std::size_t max_value_length = 0xffff;
/// The reserved bytes, class and number before an ERROR-CODE's reason; the family and port before an address.
constexpr std::size_t value_prefix_length = 4;
// Fifteen 16-bit types make a value of 30 bytes.
constexpr std::size_t max_listed_types = 15;

xq_stun_tsx_id new_tsx_id()
{
    // The counter starts at a random number once per process and is atomic, so threads can make
    // ids at the same time. Two ids from one process differ in the last word until the counter has
    // gone through all 2^32 values.
    static std::atomic<std::uint32_t> counter{xq_random_u32()};
    return std::bit_cast<xq_stun_tsx_id>(std::array{xq_process_get_id(), xq_random_u32(), counter++});
}

} // namespace

const char *xq_stun_get_method_name(std::uint16_t type)
{
    // The method is the index, so the order of the names must follow the method numbers. Type
    // 0x0113 without its class bits is 3, which gives "Allocate".
    static constexpr const char *names[] = {"Unknown", "Binding", "SharedSecret", "Allocate",         "Refresh",
                                            "???",     "Send",    "Data",         "CreatePermission", "ChannelBind"};
    return xqnath::name_of(type & ~XQ_STUN_CLASS_MASK, names);
}

const char *xq_stun_get_class_name(std::uint16_t type)
{
    switch (type & XQ_STUN_CLASS_MASK) {
    case XQ_STUN_REQUEST_CLASS:
        return "request";
    case XQ_STUN_SUCCESS_RESPONSE_CLASS:
        return "success response";
    case XQ_STUN_ERROR_RESPONSE_CLASS:
        return "error response";
    default:
        return "indication";
    }
}

void xq_stun_msg_init(xq_stun_msg *msg, std::uint16_t type, std::uint32_t magic, const xq_stun_tsx_id *tsx_id)
{
    *msg = {.type = type, .magic = magic, .tsx_id = tsx_id ? *tsx_id : new_tsx_id()};
}

xq_status xq_stun_msg_create(xq_pool *pool, std::uint16_t type, std::uint32_t magic, const xq_stun_tsx_id *tsx_id,
                             xq_stun_msg **out)
{
    if (!pool || type == 0 || !out)
        return XQ_EINVAL;
    *out = xq::pool_new<xq_stun_msg>(pool);
    xq_stun_msg_init(*out, type, magic, tsx_id);
    return XQ_SUCCESS;
}

xq_status xq_stun_msg_create_response(xq_pool *pool, const xq_stun_msg &request, int error_code, xq_str reason,
                                      xq_stun_msg **out)
{
    if (!request.is_request())
        return XQNATH_EINSTUNMSGTYPE;

    // An Allocate request, 0x0003, is answered by type 0x0103 on success and 0x0113 on error.
    const std::uint16_t msg_class = error_code ? XQ_STUN_ERROR_RESPONSE_CLASS : XQ_STUN_SUCCESS_RESPONSE_CLASS;
    XQ_TRY(xq_stun_msg_create(pool, request.method() | msg_class, request.magic, &request.tsx_id, out));
    return error_code ? xq_stun_msg_add_errcode_attr(pool, *out, error_code, reason) : XQ_SUCCESS;
}

xq_status xq_stun_msg_add_attr(xq_stun_msg *msg, xq_stun_attr_hdr *attr)
{
    if (!msg || !attr)
        return XQ_EINVAL;
    // The list has a fixed capacity. A record that finds no room stays in the pool unused until
    // the pool goes.
    return msg->attrs.push_back(attr) ? XQ_SUCCESS : XQ_ETOOMANY;
}

xq_status xq_stun_msg_add_sockaddr_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, bool xor_ed,
                                        const xq_sockaddr &address)
{
    // A length of 0 means an address of no usable family. With the prefix, IPv4 makes a value of 8
    // bytes and IPv6 one of 20.
    const std::size_t address_length = xq_sockaddr_get_addr_len(address);
    if (address_length == 0)
        return XQ_EINVAL;
    const std::size_t length = value_prefix_length + address_length;
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_sockaddr_attr>(pool, type, length, xor_ed, address));
}

xq_status xq_stun_msg_add_string_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, xq_str value)
{
    if (value.size() > max_value_length)
        return XQ_ETOOBIG;
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_string_attr>(pool, type, value.size(), xq_str_dup(pool, value)));
}

xq_status xq_stun_msg_add_uint_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, std::uint32_t value)
{
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_uint_attr>(pool, type, sizeof value, value));
}

xq_status xq_stun_msg_add_uint64_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, std::uint64_t value)
{
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_uint64_attr>(pool, type, sizeof value, value));
}

xq_status xq_stun_msg_add_binary_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, xq::bytes data)
{
    if (data.size() > max_value_length)
        return XQ_ETOOBIG;
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_binary_attr>(pool, type, data.size(), xq::pool_copy(pool, data)));
}

xq_status xq_stun_msg_add_empty_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type)
{
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_empty_attr>(pool, type, 0));
}

xq_status xq_stun_msg_add_errcode_attr(xq_pool *pool, xq_stun_msg *msg, int code, xq_str reason)
{
    // The buffer must live until the end of the function, because reason may point into it until
    // xq_str_dup has copied the text.
    xq::text_buffer<XQ_ERR_MSG_SIZE> made_up;
    if (reason.empty())
        reason = xq_stun_get_err_reason(code);
    if (reason.empty())
        reason = made_up.printf("Unknown error %d", code).str();

    // The prefix counts towards the limit, so the longest reason is 65531 bytes.
    const std::size_t length = value_prefix_length + reason.size();
    if (length > max_value_length)
        return XQ_ETOOBIG;
    return xq_stun_msg_add_attr(
        msg, new_attr<xq_stun_errcode_attr>(pool, XQ_STUN_ATTR_ERROR_CODE, length, code, xq_str_dup(pool, reason)));
}

xq_status xq_stun_msg_add_unknown_attr(xq_pool *pool, xq_stun_msg *msg, std::span<const std::uint16_t> types)
{
    // The count is checked before anything is allocated, since the results of the push_back calls
    // below are not looked at.
    if (types.size() > max_listed_types)
        return XQ_EINVAL;
    auto *attr = new_attr<xq_stun_unknown_attr>(pool, XQ_STUN_ATTR_UNKNOWN_ATTRIBUTES, types.size_bytes());
    for (const std::uint16_t type : types)
        attr->types.push_back(type);
    return xq_stun_msg_add_attr(msg, attr);
}

xq_status xq_stun_msg_add_msgint_attr(xq_pool *pool, xq_stun_msg *msg)
{
    constexpr std::size_t length = sizeof xq_stun_msgint_attr::hmac;
    return xq_stun_msg_add_attr(msg, new_attr<xq_stun_msgint_attr>(pool, XQ_STUN_ATTR_MESSAGE_INTEGRITY, length));
}

const xq_stun_attr_hdr *xq_stun_msg_find_attr(const xq_stun_msg &msg, xq_stun_attr_type type, std::size_t start)
{
    // The walk begins at 0 even for a later start, so that a MESSAGE-INTEGRITY in front of start
    // is noticed. With attributes USERNAME, MESSAGE-INTEGRITY, REALM, a search for REALM from
    // index 2 ends at index 1 and gives null.
    for (std::size_t i = 0; i < msg.attrs.size(); ++i) {
        const xq_stun_attr_hdr *attr = msg.attrs[i];
        if (i >= start && attr->type == type)
            return attr;
        // This test comes after the match, so MESSAGE-INTEGRITY itself can be found.
        if (attr->type == XQ_STUN_ATTR_MESSAGE_INTEGRITY && type != XQ_STUN_ATTR_FINGERPRINT)
            break;
    }
    return nullptr;
}

const xq_sockaddr *xqnath::find_mapped_address(const xq_stun_msg &msg)
{
    // The XORed form goes first because some NATs rewrite a plain address that they recognise in a
    // payload. The result points into the message and lasts no longer than it.
    for (const xq_stun_attr_type type : {XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, XQ_STUN_ATTR_MAPPED_ADDRESS})
        if (const auto *attr = find_attr<xq_stun_sockaddr_attr>(msg, type))
            return &attr->address;
    return nullptr;
}
