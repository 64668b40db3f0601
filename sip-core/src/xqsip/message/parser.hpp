// Reading SIP text: messages, headers, URIs and status lines.
//
// Nothing is copied but what had to be unescaped or unfolded, so the text must outlive what is read from it: parse a
// pool copy of anything short-lived. It needs no NUL behind it. No exception leaves these functions, and between init
// and deinit any number of threads may parse at once. grammar.hpp is for those who add a header or a scheme.
#pragma once

#include <xqsip/message/message.hpp>

/// Counted: the first call registers the standard headers and the schemes sip and sips.
[[nodiscard]] xq_status xqsip_parser_init();
/// The last call forgets every header and scheme.
void xqsip_parser_deinit();

/// Registers the scheme tel, unless it is already.
[[nodiscard]] xq_status xqsip_tel_uri_init();

struct xqsip_parser_err_report : xq_list_node {
    /// For xq_exception_id_name.
    int exception_id = 0;
    int line = 0;
    /// From 1.
    int column = 0;
    /// The header's name, "Request Line", "Status Line", or empty.
    xq_str header_name;
};

/// A received message with shortcuts to its key headers, each null where the message has none.
struct xqsip_parsed_msg {
    xqsip_msg *msg = nullptr;

    // The last of their kind.
    xqsip_cid_hdr *cid = nullptr;
    xqsip_fromto_hdr *from = nullptr;
    xqsip_fromto_hdr *to = nullptr;
    xqsip_cseq_hdr *cseq = nullptr;
    xqsip_generic_int_hdr *max_fwd = nullptr;
    xqsip_ctype_hdr *ctype = nullptr;
    xqsip_clen_hdr *clen = nullptr;

    // The first of their kind.
    xqsip_via_hdr *via = nullptr;
    xqsip_routing_hdr *route = nullptr;
    xqsip_routing_hdr *record_route = nullptr;

    // The only ones of their kind, since all lines are merged into the first.
    xqsip_generic_array_hdr *require = nullptr;
    xqsip_generic_array_hdr *supported = nullptr;

    xq_list<xqsip_parser_err_report> parse_err;
    /// The request line names a SIP version other than 2.0.
    bool other_version = false;
};

/// Reads one whole message into `parsed`, which it clears first, and returns `parsed.msg`.
///
/// Each syntax error leaves a report. A malformed header is dropped and the rest is read; there is no message when the
/// start line or the last header is malformed. A Content-Length beyond the end of the text is reported too, and a
/// smaller one cuts the body (RFC 3261 18.3). Text without a Content-Type is no body. A second Call-ID, From, To, CSeq,
/// Max-Forwards or Content-Length, and a request's CSeq of another method, are malformed too.
///
/// Of a request that can be answered although it is malformed (RFC 3261 21.4.1), `parsed.msg` still holds what could
/// be read, and this returns null: its method and the headers that were read, without its Request-URI when that was
/// malformed. When the top Via is malformed, what it tells of the sender takes its place in the list and in `via`.
xqsip_msg *xqsip_parse_rdata(xq_pool *pool, xq_str text, xqsip_parsed_msg &parsed);

enum xqsip_parse_uri_option : unsigned {
    /// A bare URI is wrapped in a name-address.
    XQSIP_PARSE_URI_AS_NAMEADDR = 1,
    /// A bare URI has no parameters, since they belong to the header (RFC 3261 20.10).
    XQSIP_PARSE_URI_IN_FROM_TO_HDR = 2,
};

/// A URI or a name-address. Null on a syntax error, or when anything but a line end follows it.
[[nodiscard]] xqsip_uri *xqsip_parse_uri(xq_pool *pool, xq_str text, unsigned options = 0);

/// The value of a header of that name; null on a syntax error. A name without a parser gives a generic string header
/// with a copy of the name. Several values (Contact, Route, Via) come as a ring from the returned header, for
/// xq_list_insert_nodes_before.
[[nodiscard]] xqsip_hdr *xqsip_parse_hdr(xq_pool *pool, xq_str name, xq_str text, std::size_t *parsed_length = nullptr);

enum xqsip_parse_headers_option : unsigned {
    /// The first malformed header gives XQSIP_EINVALIDHDR, instead of being logged and skipped.
    XQSIP_PARSE_HEADERS_STRICT = 1,
};

/// Appends the header lines up to an empty line or the end of the text.
xq_status xqsip_parse_headers(xq_pool *pool, xq_str text, xqsip_hdr_list &list, unsigned options = 0);

/// A status line, as in a message/sipfrag body; XQSIP_EINVALIDMSG when it is none.
[[nodiscard]] xq_status xqsip_parse_status_line(xq_str text, xqsip_status_line *status);

/// Finds the size of the message that starts the buffer; a datagram is one message. In a stream, XQSIP_EPARTIALMSG
/// until all of it is there, which is for ever when its Content-Length is beyond any buffer, XQSIP_EMISSINGHDR when it
/// has no Content-Length, and XQSIP_EINVALIDHDR when it has only such as are no number.
[[nodiscard]] xq_status xqsip_find_msg(xq_str buffer, bool is_datagram, std::size_t *msg_size);
