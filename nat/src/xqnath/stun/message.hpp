// The STUN message in memory, and how to build and search one. A message and its attributes lie in the caller's pool.
#pragma once

#include <xqnath/errors.hpp>
#include <xqnath/stun/attribute.hpp>

/// Marks a message as RFC 5389's. In an RFC 3489 message the field is the start of a longer transaction id.
inline constexpr std::uint32_t XQ_STUN_MAGIC = 0x2112A442;
inline constexpr std::size_t XQ_STUN_MAX_ATTR = 16;

// A message type is a method ORed with a class. A request's type is thus its method.
inline constexpr std::uint16_t XQ_STUN_BINDING_METHOD = 1;
inline constexpr std::uint16_t XQ_STUN_ALLOCATE_METHOD = 3;
inline constexpr std::uint16_t XQ_STUN_REFRESH_METHOD = 4;
inline constexpr std::uint16_t XQ_STUN_SEND_METHOD = 6;
inline constexpr std::uint16_t XQ_STUN_DATA_METHOD = 7;
inline constexpr std::uint16_t XQ_STUN_CREATE_PERM_METHOD = 8;
inline constexpr std::uint16_t XQ_STUN_CHANNEL_BIND_METHOD = 9;

inline constexpr std::uint16_t XQ_STUN_REQUEST_CLASS = 0x0000;
inline constexpr std::uint16_t XQ_STUN_INDICATION_CLASS = 0x0010;
inline constexpr std::uint16_t XQ_STUN_SUCCESS_RESPONSE_CLASS = 0x0100;
inline constexpr std::uint16_t XQ_STUN_ERROR_RESPONSE_CLASS = 0x0110;
inline constexpr std::uint16_t XQ_STUN_CLASS_MASK = 0x0110;

using xq_stun_tsx_id = std::array<std::uint8_t, 12>;

struct xq_stun_msg {
    std::uint16_t type = 0;
    /// Of the body; set by encoding and decoding.
    std::uint16_t length = 0;
    std::uint32_t magic = 0;
    xq_stun_tsx_id tsx_id{};
    xq::fixed_vector<xq_stun_attr_hdr *, XQ_STUN_MAX_ATTR> attrs;

    std::uint16_t method() const { return type & ~XQ_STUN_CLASS_MASK; }
    std::uint16_t msg_class() const { return type & XQ_STUN_CLASS_MASK; }

    bool is_request() const { return msg_class() == XQ_STUN_REQUEST_CLASS; }
    bool is_indication() const { return msg_class() == XQ_STUN_INDICATION_CLASS; }
    bool is_error_response() const { return msg_class() == XQ_STUN_ERROR_RESPONSE_CLASS; }
    bool is_response() const { return msg_class() == XQ_STUN_SUCCESS_RESPONSE_CLASS || is_error_response(); }
};

// Both take a whole message type. An unknown method is "???".
const char *xq_stun_get_method_name(std::uint16_t type);
const char *xq_stun_get_class_name(std::uint16_t type);

/// Without a `tsx_id`, a new one is made that cannot be guessed.
void xq_stun_msg_init(xq_stun_msg *msg, std::uint16_t type, std::uint32_t magic, const xq_stun_tsx_id *tsx_id);
[[nodiscard]] xq_status xq_stun_msg_create(xq_pool *pool, std::uint16_t type, std::uint32_t magic,
                                           const xq_stun_tsx_id *tsx_id, xq_stun_msg **out);

/// A success response for an `error_code` of 0, else an error response with its ERROR-CODE.
/// XQNATH_EINSTUNMSGTYPE when `request` is none.
[[nodiscard]] xq_status xq_stun_msg_create_response(xq_pool *pool, const xq_stun_msg &request, int error_code,
                                                    xq_str reason, xq_stun_msg **out);

// Each appends an attribute, or gives XQ_ETOOMANY for a full message. Texts and bytes are copied into the pool.
xq_status xq_stun_msg_add_attr(xq_stun_msg *msg, xq_stun_attr_hdr *attr);
xq_status xq_stun_msg_add_sockaddr_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, bool xor_ed,
                                        const xq_sockaddr &address);
xq_status xq_stun_msg_add_string_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, xq_str value);
xq_status xq_stun_msg_add_uint_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, std::uint32_t value);
xq_status xq_stun_msg_add_uint64_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, std::uint64_t value);
xq_status xq_stun_msg_add_binary_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type, xq::bytes data);
xq_status xq_stun_msg_add_empty_attr(xq_pool *pool, xq_stun_msg *msg, xq_stun_attr_type type);
/// An empty reason stands for the code's standard phrase.
xq_status xq_stun_msg_add_errcode_attr(xq_pool *pool, xq_stun_msg *msg, int code, xq_str reason);
/// XQ_EINVAL for more than 15 types.
xq_status xq_stun_msg_add_unknown_attr(xq_pool *pool, xq_stun_msg *msg, std::span<const std::uint16_t> types);
/// Its value is computed when the message is encoded.
xq_status xq_stun_msg_add_msgint_attr(xq_pool *pool, xq_stun_msg *msg);

/// The first attribute of the type from index `start` on, or null. Of those behind MESSAGE-INTEGRITY only FINGERPRINT
/// is ever found: anyone on the path can add them to an authentic message (RFC 5389, 15.4).
const xq_stun_attr_hdr *xq_stun_msg_find_attr(const xq_stun_msg &msg, xq_stun_attr_type type, std::size_t start = 0);

namespace xqnath {

/// xq_stun_msg_find_attr for a caller that wants the value.
template <class Record>
const Record *find_attr(const xq_stun_msg &msg, xq_stun_attr_type type)
{
    const xq_stun_attr_hdr *attr = xq_stun_msg_find_attr(msg, type);
    return attr && attr->family == Record::record_family ? static_cast<const Record *>(attr) : nullptr;
}

inline const xq_stun_errcode_attr *find_error_code(const xq_stun_msg &msg)
{
    return find_attr<xq_stun_errcode_attr>(msg, XQ_STUN_ATTR_ERROR_CODE);
}

/// XOR-MAPPED-ADDRESS, else the MAPPED-ADDRESS that is all an RFC 3489 server sends, else null.
const xq_sockaddr *find_mapped_address(const xq_stun_msg &msg);

} // namespace xqnath
