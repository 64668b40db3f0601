/*
 * Keeps the attribute lists of SDP descriptions and converts rtpmap, fmtp and rtcp values between
 * text and records. The list functions work on pointers to records, and their media and session
 * forms only add a null check. The readers first check the attribute's name, then scan its value;
 * the scan functions report bad syntax by an exception, which scan_value turns into a status, so
 * none of it reaches the caller. The texts in a result point into the attribute's value and hold
 * only as long as that does.
 */
#include <xqmedia/sdp/attributes.hpp>

#include <xq/pool.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/format_internal.hpp>
#include <xqmedia/sdp/syntax_internal.hpp>

#include <algorithm>

namespace {

using namespace xqmedia::sdp;

constexpr std::size_t max_rtpmap_length = 127;
// The longest port with its types, "65535 IN IP6 ", takes 13 characters and an IPv6 address of
// eight full groups 39, which makes 52.
constexpr std::size_t max_rtcp_length = 61;

struct direction_name {
    xqmedia_dir direction;
    xq_str name;
};

/// Where a description has several, the first in this order holds.
constexpr direction_name direction_names[]{
    {XQMEDIA_DIR_NONE, "inactive"},
    {XQMEDIA_DIR_ENCODING, "sendonly"},
    {XQMEDIA_DIR_DECODING, "recvonly"},
    {XQMEDIA_DIR_ENCODING_DECODING, "sendrecv"},
};

// Compares numbers, not texts, so "097" finds the value "97 L16/44100". The digit checks keep a
// text without a leading number from being compared as one.
bool belongs_to(const xqmedia_sdp_attr &attr, xq_str payload_type)
{
    return is_numeric(attr.value) && is_numeric(payload_type) &&
           xq_str_to_ulong(attr.value) == xq_str_to_ulong(payload_type);
}

// The shared start of all readers. A null attribute is an error here rather than a crash, so the
// result of a failed search can be passed straight on.
xq_status check_reader_call(const xqmedia_sdp_attr *attr, xq_str name, const void *out)
{
    if (!attr || !out)
        return XQ_EINVAL;
    return attr->name == name ? XQ_SUCCESS : XQ_EINVALIDOP;
}

// "97 L16/44100/2" gives pt "97", enc_name "L16", clock_rate 44100 and param "2". Without a second
// slash, param stays empty.
xqmedia_sdp_rtpmap scan_rtpmap(xq_scanner scanner)
{
    xqmedia_sdp_rtpmap rtpmap;
    rtpmap.pt = xq_scan_get(&scanner, characters.token);
    rtpmap.enc_name = xq_scan_get(&scanner, characters.token);
    xq_scan_expect(&scanner, '/');
    rtpmap.clock_rate = xq_str_to_ulong(xq_scan_get(&scanner, characters.digit));
    if (xq_scan_accept(&scanner, '/'))
        rtpmap.param = scanner.rest();
    return rtpmap;
}

xqmedia_sdp_rtcp_attr scan_rtcp(xq_scanner scanner)
{
    xqmedia_sdp_rtcp_attr rtcp{.port = scan_port(&scanner)};
    // The port may stand alone. Once anything follows it, the address must be there as well.
    if (!scanner.at_end()) {
        rtcp.net_type = xq_scan_get(&scanner, characters.token);
        rtcp.addr_type = xq_scan_get(&scanner, characters.token);
        rtcp.addr = scan_address(&scanner);
        if (rtcp.addr.empty())
            xq_scan_syntax_error(&scanner);
    }
    return rtcp;
}

// `*out` is assigned only after the whole scan has succeeded, so a malformed value leaves it as it
// was.
template <class Value>
xq_status scan_value(const xqmedia_sdp_attr &attr, Value (*scan)(xq_scanner), xq_status when_malformed, Value *out)
{
    try {
        *out = scan(make_scanner(attr.value, XQ_SCAN_AUTOSKIP_WS));
        return XQ_SUCCESS;
    } catch (const syntax_error &) {
        return when_malformed;
    }
}

} // namespace

xqmedia_sdp_attr *xqmedia_sdp_attr_create(xq_pool *pool, xq_str name, xq_str value)
{
    if (!pool)
        return nullptr;
    return xq::pool_new<xqmedia_sdp_attr>(pool, xq_str_dup(pool, name), xq_str_dup_nul(pool, value));
}

xq_status xqmedia_sdp_attr_add(xqmedia_sdp_attr_list &list, xqmedia_sdp_attr *attr)
{
    // Lists must never hold null, because the searches and predicates here dereference each entry
    // unchecked. Refusing it also lets a caller pass on the result of xqmedia_sdp_attr_create
    // without a check of its own.
    if (!attr)
        return XQ_EINVAL;
    return list.push_back(attr) ? XQ_SUCCESS : XQ_ETOOMANY;
}

xq_status xqmedia_sdp_media_add_attr(xqmedia_sdp_media *media, xqmedia_sdp_attr *attr)
{
    return media ? xqmedia_sdp_attr_add(media->attr, attr) : XQ_EINVAL;
}

xq_status xqmedia_sdp_session_add_attr(xqmedia_sdp_session *session, xqmedia_sdp_attr *attr)
{
    return session ? xqmedia_sdp_attr_add(session->attr, attr) : XQ_EINVAL;
}

// An empty payload type matches any value. One that does not begin with a digit matches nothing.
xqmedia_sdp_attr *xqmedia_sdp_attr_find(const xqmedia_sdp_attr_list &list, xq_str name, xq_str payload_type)
{
    for (xqmedia_sdp_attr *attr : list)
        if (attr->name == name && (payload_type.empty() || belongs_to(*attr, payload_type)))
            return attr;
    return nullptr;
}

xqmedia_sdp_attr *xqmedia_sdp_media_find_attr(const xqmedia_sdp_media *media, xq_str name, xq_str payload_type)
{
    return media ? xqmedia_sdp_attr_find(media->attr, name, payload_type) : nullptr;
}

xq_status xqmedia_sdp_attr_remove(xqmedia_sdp_attr_list &list, const xqmedia_sdp_attr *attr)
{
    if (!attr)
        return XQ_EINVAL;
    // Compares addresses, so another record with the same name and value is not removed.
    return list.erase_if([attr](const xqmedia_sdp_attr *held) { return held == attr; }) ? XQ_SUCCESS : XQ_ENOTFOUND;
}

xq_status xqmedia_sdp_media_remove_attr(xqmedia_sdp_media *media, const xqmedia_sdp_attr *attr)
{
    return media ? xqmedia_sdp_attr_remove(media->attr, attr) : XQ_EINVAL;
}

std::size_t xqmedia_sdp_attr_remove_all(xqmedia_sdp_attr_list &list, xq_str name)
{
    return list.erase_if([name](const xqmedia_sdp_attr *attr) { return attr->name == name; });
}

std::size_t xqmedia_sdp_media_remove_all_attr(xqmedia_sdp_media *media, xq_str name)
{
    return media ? xqmedia_sdp_attr_remove_all(media->attr, name) : 0;
}

xq_str xqmedia_sdp_direction_name(xqmedia_dir direction)
{
    for (const direction_name &row : direction_names)
        if (row.direction == direction)
            return row.name;
    return {};
}

bool xqmedia_sdp_attr_is_direction(const xqmedia_sdp_attr *attr)
{
    return std::any_of(std::begin(direction_names), std::end(direction_names),
                       [attr](const direction_name &row) { return row.name == attr->name; });
}

// The table is searched in the outer loop, so the order of the attributes does not matter:
// "sendrecv" followed by "inactive" gives XQMEDIA_DIR_NONE. Null media count as media without a
// direction attribute.
xqmedia_dir xqmedia_sdp_media_get_direction(const xqmedia_sdp_media *media)
{
    for (const direction_name &row : direction_names)
        if (xqmedia_sdp_media_find_attr(media, row.name))
            return row.direction;
    return XQMEDIA_DIR_ENCODING_DECODING;
}

xq_status xqmedia_sdp_media_set_direction(xq_pool *pool, xqmedia_sdp_media *media, xqmedia_dir direction)
{
    if (!pool || !media)
        return XQ_EINVAL;
    // The old ones go first, which also frees a place for the new one in a full list. A full list
    // without any direction attribute gives XQ_ETOOMANY.
    media->attr.erase_if(xqmedia_sdp_attr_is_direction);
    return xqmedia_sdp_media_add_attr(media, xqmedia_sdp_attr_create(pool, xqmedia_sdp_direction_name(direction)));
}

xq_status xqmedia_sdp_attr_parse_rtpmap(const xqmedia_sdp_attr *attr, xqmedia_sdp_rtpmap *out)
{
    XQ_TRY(check_reader_call(attr, "rtpmap", out));
    return attr->value.empty() ? XQMEDIA_SDP_EINATTR : scan_value(*attr, scan_rtpmap, XQMEDIA_SDP_EINRTPMAP, out);
}

xq_status xqmedia_sdp_attr_get_rtpmap(xq_pool *pool, const xqmedia_sdp_attr *attr, xqmedia_sdp_rtpmap **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    *out = xq::pool_new<xqmedia_sdp_rtpmap>(pool);
    // `*out` already points to a new record here, even if parsing then fails, so only the status
    // tells whether it was filled.
    return xqmedia_sdp_attr_parse_rtpmap(attr, *out);
}

std::optional<xqmedia_sdp_rtpmap> xqmedia_sdp_media_get_rtpmap(const xqmedia_sdp_media *media, xq_str format)
{
    xqmedia_sdp_rtpmap rtpmap;
    // A missing attribute arrives as null and fails with XQ_EINVAL, so missing and malformed end
    // alike in none.
    if (xqmedia_sdp_attr_parse_rtpmap(xqmedia_sdp_media_find_attr(media, "rtpmap", format), &rtpmap) != XQ_SUCCESS)
        return std::nullopt;
    return rtpmap;
}

xq_status xqmedia_sdp_rtpmap_to_attr(xq_pool *pool, const xqmedia_sdp_rtpmap &rtpmap, xqmedia_sdp_attr **out)
{
    if (!pool || !out)
        return XQ_EINVAL;
    if (rtpmap.enc_name.empty() || rtpmap.clock_rate == 0)
        return XQMEDIA_SDP_EINRTPMAP;

    // The buffer remembers an overflow, so one check after the last part is enough. Payload type
    // 101 with "telephone-event" at 8000 gives "101 telephone-event/8000".
    xq::text_buffer<max_rtpmap_length> value;
    value << rtpmap.pt << ' ' << rtpmap.enc_name << '/' << rtpmap.clock_rate;
    if (!rtpmap.param.empty())
        value << '/' << rtpmap.param;
    if (!value.ok())
        return XQMEDIA_SDP_ERTPMAPTOOLONG;

    *out = xqmedia_sdp_attr_create(pool, "rtpmap", value.str());
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_attr_get_fmtp(const xqmedia_sdp_attr *attr, xqmedia_sdp_fmtp *out)
{
    XQ_TRY(check_reader_call(attr, "fmtp", out));

    // Blanks are not skipped, so that a value with a leading blank is refused and the parameters
    // are kept exactly as they stand after the single separating blank.
    xq_scanner scanner = make_scanner(attr->value, XQ_SCAN_NO_AUTOSKIP);
    const xq_str format = scan_any(&scanner, characters.digit);
    if (format.empty() || !xq_scan_accept(&scanner, ' '))
        return XQMEDIA_SDP_EINFMTP;
    *out = {format, scanner.rest()};
    return XQ_SUCCESS;
}

xq_status xqmedia_sdp_attr_get_rtcp(const xqmedia_sdp_attr *attr, xqmedia_sdp_rtcp_attr *out)
{
    XQ_TRY(check_reader_call(attr, "rtcp", out));
    return scan_value(*attr, scan_rtcp, XQMEDIA_SDP_EINRTCP, out);
}

xqmedia_sdp_attr *xqmedia_sdp_attr_create_rtcp(xq_pool *pool, const xq_sockaddr &address)
{
    // Only these two families have an address type that the text below can name.
    if (address.family() != XQ_AF_INET && address.family() != XQ_AF_INET6)
        return nullptr;

    xq::text_buffer<max_rtcp_length> value;
    value.printf(address.family() == XQ_AF_INET ? "%u IN IP4 %s" : "%u IN IP6 %s", xq_sockaddr_get_port(address),
                 xq::address_text{address, XQ_SOCKADDR_HOST_ONLY}.c_str());
    return xqmedia_sdp_attr_create(pool, "rtcp", value.str());
}
