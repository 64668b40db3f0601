// Multipart bodies (RFC 2046 5.1): ordinary bodies whose data is a list of parts.
#pragma once

#include <xq/status.hpp>
#include <xqsip/message/body.hpp>
#include <xqsip/message/header.hpp>

struct xqsip_multipart_part : xq_list_node {
    xqsip_hdr_list headers;
    /// Never null in a part that has been added or parsed.
    xqsip_msg_body *body = nullptr;
};

struct xqsip_multipart_data {
    xq_str boundary;
    xq_list<xqsip_multipart_part> parts;
};

/// A body without parts, which cannot be printed until it has one. Both arguments are copied; the defaults are
/// multipart/mixed and a unique boundary. Null without a pool.
[[nodiscard]] xqsip_msg_body *xqsip_multipart_create(xq_pool *pool, const xqsip_media_type *type = nullptr,
                                                     xq_str boundary = {});

/// Null for a body that is not multipart, and for null.
const xqsip_multipart_data *xqsip_multipart_get_data(const xqsip_msg_body *body);

[[nodiscard]] xqsip_multipart_part *xqsip_multipart_create_part(xq_pool *pool);
/// A deep copy that is in no list.
[[nodiscard]] xqsip_multipart_part *xqsip_multipart_clone_part(xq_pool *pool, const xqsip_multipart_part *part);

/// Appends the part itself. XQ_EINVAL unless the body is multipart and the part has a body that can be printed.
xq_status xqsip_multipart_add_part(xqsip_msg_body *body, xqsip_multipart_part *part);

/// The first part behind `after` (null: from the start) of that type and subtype. Null when there is none or the body
/// is not multipart.
xqsip_multipart_part *xqsip_multipart_find_part(const xqsip_msg_body *body, const xqsip_media_type &type,
                                                const xqsip_multipart_part *after = nullptr);

/// Null when the text is malformed. The parts point into it, and each has a text body whatever its type: a part that
/// is multipart itself is split only by whoever asks, so no depth of nesting costs stack.
[[nodiscard]] xqsip_msg_body *xqsip_multipart_parse(xq_pool *pool, xq_str text, const xqsip_media_type &type);
