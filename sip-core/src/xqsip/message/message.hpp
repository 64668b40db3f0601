// A SIP message: start line, headers and body.
//
// Everything in it lives in a pool and goes with that pool; a parsed message also points into the text that it was read
// from. What must last longer is cloned. A message has no lock.
#pragma once

#include <xqsip/message/body.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsip/message/headers.hpp>
#include <xqsip/message/status_code.hpp>

enum xqsip_msg_type { XQSIP_REQUEST_MSG, XQSIP_RESPONSE_MSG };

struct xqsip_request_line {
    xqsip_method method;
    xqsip_uri *uri = nullptr;
};

struct xqsip_status_line {
    int code = 0;
    xq_str reason;
};

struct xqsip_msg {
    xqsip_msg_type type = XQSIP_REQUEST_MSG;
    /// Empty in a response.
    xqsip_request_line request;
    /// Empty in a request.
    xqsip_status_line status;
    xqsip_hdr_list headers;
    xqsip_msg_body *body = nullptr;
};

[[nodiscard]] xqsip_msg *xqsip_msg_create(xq_pool *pool, xqsip_msg_type type);
/// A deep copy.
[[nodiscard]] xqsip_msg *xqsip_msg_clone(xq_pool *pool, const xqsip_msg *msg);

/// The length of the text, behind which a NUL is put. -1 when the two do not fit, when the buffer is smaller than 256
/// bytes, or when some part cannot be printed.
int xqsip_msg_print(const xqsip_msg *msg, std::span<char> buffer);

// Each finds the first matching header behind `after` (null: from the start), or gives null. With a record for `Hdr`,
// only that record matches: xqsip_msg_find_hdr<xqsip_via_hdr>(msg, XQSIP_H_VIA).

template <class Hdr = xqsip_hdr>
Hdr *xqsip_msg_find_hdr(const xqsip_msg *msg, xqsip_hdr_type type, const xqsip_hdr *after = nullptr)
{
    return xqsip_hdr_find<Hdr>(msg->headers, type, after);
}

/// Compares each header's name, never its short name, in any letter case.
template <class Hdr = xqsip_hdr>
Hdr *xqsip_msg_find_hdr_by_name(const xqsip_msg *msg, xq_str name, const xqsip_hdr *after = nullptr)
{
    return xqsip_hdr_find_by_name<Hdr>(msg->headers, name, after);
}

/// For a header without a parser, which keeps whichever of its two names the peer wrote.
template <class Hdr = xqsip_hdr>
Hdr *xqsip_msg_find_hdr_by_names(const xqsip_msg *msg, xq_str name, xq_str short_name, const xqsip_hdr *after = nullptr)
{
    return xqsip_hdr_search<Hdr>(msg->headers, after, [=](const xqsip_hdr &hdr) {
        return xq::iequals(hdr.name, name) || xq::iequals(hdr.name, short_name);
    });
}
