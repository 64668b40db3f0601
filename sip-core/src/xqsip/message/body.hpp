// Message bodies. A body's data is text, or any object that its two operations know how to print and copy.
#pragma once

#include <xqsip/message/media_type.hpp>

struct xqsip_msg_body;

/// Writes the body and returns its length; -1 when it does not fit.
int xqsip_msg_body_print_text(const xqsip_msg_body *body, std::span<char> buffer);
const void *xqsip_msg_body_clone_text(xq_pool *pool, const void *data, std::size_t length);

struct xqsip_msg_body {
    xqsip_media_type content_type;
    const void *data = nullptr;
    /// Of the text; 0 for any other data.
    std::uint32_t length = 0;
    int (*print_body)(const xqsip_msg_body *body, std::span<char> buffer) = xqsip_msg_body_print_text;
    const void *(*clone_data)(xq_pool *pool, const void *data, std::size_t length) = xqsip_msg_body_clone_text;
};

/// A text body with copies of all three strings. Null without a pool, a type or a subtype.
[[nodiscard]] xqsip_msg_body *xqsip_msg_body_create(xq_pool *pool, xq_str type, xq_str subtype, xq_str text);
/// A text body that points at the text and shares the type's strings.
[[nodiscard]] xqsip_msg_body *xqsip_msg_body_wrap_text(xq_pool *pool, const xqsip_media_type &type, xq_str text);

/// A deep copy. Null for null, and for a body without `clone_data`.
[[nodiscard]] xqsip_msg_body *xqsip_msg_body_clone(xq_pool *pool, const xqsip_msg_body *body);

/// The text of a text body, with no NUL behind it; empty for any other body and for null. Every received body is text,
/// except that a multipart one has its text in its parts.
xq_str xqsip_msg_body_get_text(const xqsip_msg_body *body);
