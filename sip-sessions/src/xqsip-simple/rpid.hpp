// The person element of rich presence (RFC 4480), inside a PIDF document.
#pragma once

#include <xq/status.hpp>

struct xq_xml_node;

enum xqsip_rpid_element_type { XQSIP_RPID_ELEMENT_TYPE_PERSON };

enum xqsip_rpid_activity { XQSIP_RPID_ACTIVITY_UNKNOWN, XQSIP_RPID_ACTIVITY_AWAY, XQSIP_RPID_ACTIVITY_BUSY };

/// The texts are plain: writing escapes them and reading undoes that.
struct xqsip_rpid_element {
    xqsip_rpid_element_type type = XQSIP_RPID_ELEMENT_TYPE_PERSON;
    xq_str id;
    xqsip_rpid_activity activity = XQSIP_RPID_ACTIVITY_UNKNOWN;
    xq_str note;
};

[[nodiscard]] xqsip_rpid_element xqsip_rpid_element_dup(xq_pool *pool, const xqsip_rpid_element &source);

/// Adds the person, and repeats its note in the first tuple for watchers that know no RPID. An element without id,
/// activity and note adds nothing.
xq_status xqsip_rpid_add_element(xq_xml_node *presence, xq_pool *pool, const xqsip_rpid_element &element);

/// Copies the texts into the pool. Without a person only the first tuple's note is taken, and XQSIP_SIMPLE_EBAD_RPID
/// says that there is neither.
xq_status xqsip_rpid_get_element(const xq_xml_node *presence, xq_pool *pool, xqsip_rpid_element *element);
