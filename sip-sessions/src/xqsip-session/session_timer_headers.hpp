// The headers of RFC 4028. A received interval saturates at INT32_MAX seconds.
#pragma once

#include <xqsip/message/headers.hpp>

struct xqsip_sess_expires_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::uint32_t sess_expires = 0;
    /// "uac" or "uas"; empty when absent.
    xq_str refresher;
    xqsip_param_list other_params;
};

struct xqsip_min_se_hdr : xqsip_hdr {
    static const xqsip_hdr_vptr operations;
    std::uint32_t min_se = 0;
    xqsip_param_list other_params;
};

/// The refresher is not copied.
[[nodiscard]] xqsip_sess_expires_hdr *xqsip_sess_expires_hdr_create(xq_pool *pool, std::uint32_t seconds,
                                                                    xq_str refresher = {});
[[nodiscard]] xqsip_min_se_hdr *xqsip_min_se_hdr_create(xq_pool *pool, std::uint32_t seconds);

// The first in the list, or null.
xqsip_sess_expires_hdr *xqsip_sess_expires_hdr_find(const xqsip_hdr_list &headers);
xqsip_min_se_hdr *xqsip_min_se_hdr_find(const xqsip_hdr_list &headers);

/// Teaches the parser both; xqsip_timer_init_module does this.
[[nodiscard]] xq_status xqsip_timer_register_headers();
