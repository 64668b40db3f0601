// Typing notices (RFC 3994): the document that a MESSAGE of type application/im-iscomposing+xml carries.
#pragma once

#include <xqsip-simple/errors.hpp>
#include <xqsip/message/body.hpp>

struct xq_xml_node;

inline constexpr xq_str XQSIP_ISCOMPOSING_TYPE = "application";
inline constexpr xq_str XQSIP_ISCOMPOSING_SUBTYPE = "im-iscomposing+xml";

/// `content_type` is that of the message being written, or empty. The refresh interval, in seconds, is written only
/// while active and only from 2 to 3600.
[[nodiscard]] xq_xml_node *xqsip_iscomposing_create_xml(xq_pool *pool, bool is_active, xq_str content_type = {},
                                                        int refresh = -1);
[[nodiscard]] xqsip_msg_body *xqsip_iscomposing_create_body(xq_pool *pool, bool is_active, xq_str content_type = {},
                                                            int refresh = -1);

/// Any output may be null. The texts are in the pool, and empty where the document has none; `refresh` is then left
/// alone. XQLIB_UTIL_EINXML for what is no XML; XQSIP_SIMPLE_EBAD_ISCOMPOSING for another document, or when `is_active`
/// is asked for and there is no state.
[[nodiscard]] xq_status xqsip_iscomposing_parse(xq_pool *pool, xq_str text, bool *is_active,
                                                xq_str *last_active = nullptr, xq_str *content_type = nullptr,
                                                int *refresh = nullptr);
