#include <xqsip/message/message.hpp>

#include <xq/pool.hpp>
#include <xqsip/message/print_internal.hpp>

namespace {

constexpr std::size_t min_print_buffer_size = 256;

void print_start_line(const xqsip_msg &msg, xq::text_writer &out)
{
    if (msg.type == XQSIP_REQUEST_MSG) {
        xqsip_uri_print(XQSIP_URI_IN_REQ_URI, msg.request.uri, out << msg.request.method.name << ' ');
        out << " SIP/2.0" << xqsip::crlf;
    } else {
        out << "SIP/2.0 " << msg.status.code << ' ' << msg.status.reason << xqsip::crlf;
    }
}

} // namespace

xqsip_msg *xqsip_msg_create(xq_pool *pool, xqsip_msg_type type)
{
    return xq::pool_new<xqsip_msg>(pool, type);
}

xqsip_msg *xqsip_msg_clone(xq_pool *pool, const xqsip_msg *msg)
{
    xqsip_msg *copy = xqsip_msg_create(pool, msg->type);
    xqsip_method_copy(pool, &copy->request.method, msg->request.method);
    copy->request.uri = xqsip_uri_clone(pool, msg->request.uri);
    copy->status = {msg->status.code, xq_str_dup(pool, msg->status.reason)};
    xqsip_hdr_list_clone(pool, copy->headers, msg->headers);
    copy->body = xqsip_msg_body_clone(pool, msg->body);
    return copy;
}

int xqsip_msg_print(const xqsip_msg *msg, std::span<char> buffer)
{
    if (buffer.size() < min_print_buffer_size)
        return -1;

    xq::text_writer out{buffer};
    print_start_line(*msg, out);
    const xq_str content_length_name = xqsip::name_to_print(xqsip_hdr_names[XQSIP_H_CONTENT_LENGTH]);
    xqsip::print_headers_and_body(msg->headers, msg->body, content_length_name, out);
    return xqsip::terminated_length(out);
}
