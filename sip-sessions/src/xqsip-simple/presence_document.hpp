// A presence status, and the two bodies that carry one: PIDF (RFC 3863) with RPID, and the older XPIDF.
#pragma once

#include <xq/array.hpp>
#include <xqsip-simple/errors.hpp>
#include <xqsip-simple/rpid.hpp>
#include <xqsip/message/body.hpp>

inline constexpr std::size_t XQSIP_PRES_STATUS_MAX_INFO = 8;

// Both bodies are of the type "application".
inline constexpr xq_str XQSIP_PIDF_SUBTYPE = "pidf+xml";
inline constexpr xq_str XQSIP_XPIDF_SUBTYPE = "xpidf+xml";

/// One tuple. The texts are plain: writing escapes them and reading undoes that.
struct xqsip_pres_info {
    bool basic_open = false;
    /// Only the first tuple's is written and read.
    xqsip_rpid_element rpid;
    xq_str id;
    xq_str contact;
    /// The element as it stood in the document that was read, or null.
    xq_xml_node *tuple_node = nullptr;
};

/// A copy shares the texts.
struct xqsip_pres_status {
    xq::fixed_vector<xqsip_pres_info, XQSIP_PRES_STATUS_MAX_INFO> info;
};

// Each makes a body, with copies of everything, in the pool. The entity is the presentity's bare URI; XQ_EINVAL when it
// is empty.
[[nodiscard]] xq_status xqsip_pres_create_pidf(xq_pool *pool, const xqsip_pres_status &status, xq_str entity,
                                               xqsip_msg_body **out);
[[nodiscard]] xq_status xqsip_pres_create_xpidf(xq_pool *pool, const xqsip_pres_status &status, xq_str entity,
                                                xqsip_msg_body **out);

// Each clears the status and fills it from a body's text (xqsip_msg_body_get_text). What it then refers to lies in the
// pool, not in the text. XQSIP_SIMPLE_EBAD_PIDF or XQSIP_SIMPLE_EBAD_XPIDF for any other text.
[[nodiscard]] xq_status xqsip_pres_parse_pidf(xq_str text, xq_pool *pool, xqsip_pres_status *status);
[[nodiscard]] xq_status xqsip_pres_parse_xpidf(xq_str text, xq_pool *pool, xqsip_pres_status *status);
