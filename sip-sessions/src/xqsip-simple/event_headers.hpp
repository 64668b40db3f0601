// The headers of event notification (RFC 3265 7.2). xqsip_evsub_init_module teaches them to the parser.
#pragma once

#include <xqsip/message/message.hpp>

struct xqsip_event_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    xq_str event_type;
    xq_str id_param;
    xqsip_param_list other_params;
};

struct xqsip_sub_state_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    /// "active", "pending", "terminated", or any other word.
    xq_str sub_state;
    xq_str reason_param;
    // Seconds, at most INT32_MAX; -1 when absent.
    std::int32_t expires_param = -1;
    std::int32_t retry_after = -1;
    xqsip_param_list other_params;
};

[[nodiscard]] xqsip_event_hdr *xqsip_event_hdr_create(xq_pool *pool);
[[nodiscard]] xqsip_sub_state_hdr *xqsip_sub_state_hdr_create(xq_pool *pool);

// The message's first such header, or null. A header that only has the name is not one.
xqsip_event_hdr *xqsip_msg_find_event_hdr(const xqsip_msg *msg);
xqsip_sub_state_hdr *xqsip_msg_find_sub_state_hdr(const xqsip_msg *msg);

[[nodiscard]] xq_status xqsip_evsub_init_parser();
