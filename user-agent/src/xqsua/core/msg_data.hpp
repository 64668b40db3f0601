// What the application adds to a message that the library sends for it.
#pragma once

#include <xqsip/message/multipart.hpp>

struct xqsip_tx_data;

/// All of it is copied before the function that takes it returns. A plain copy has empty lists.
struct xqsua_msg_data {
    /// Takes the place of the destination in the request line of a new call or an instant message.
    xq_str target_uri;
    xqsip_hdr_list headers;

    /// "type/subtype". With `body`, the body of a message that has none of its own.
    xq_str content_type;
    xq_str body;

    /// With both of these the body becomes multipart, and the message's own its last part.
    xqsip_media_type multipart_type;
    xq_list<xqsip_multipart_part> multipart_parts;
};

void xqsua_msg_data_init(xqsua_msg_data *data);

/// A deep copy in the pool; null for null.
[[nodiscard]] xqsua_msg_data *xqsua_msg_data_clone(xq_pool *pool, const xqsua_msg_data *data);

namespace xqsua {

/// Gives a request the configured User-Agent, and any message the data, which may be null.
void apply_msg_data(xqsip_tx_data *tdata, const xqsua_msg_data *data);

/// Appends the configured User-Agent, if any.
void add_user_agent(xq_pool *pool, xqsip_hdr_list &headers);

/// A body with copies of both texts. Without a "/" the MIME type is all type, and the subtype is empty.
[[nodiscard]] xqsip_msg_body *create_text_body(xq_pool *pool, xq_str mime_type, xq_str text);

} // namespace xqsua
