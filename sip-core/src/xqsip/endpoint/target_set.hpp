// The targets that redirections offer for one request, best first (RFC 3261 8.1.3.4).
#pragma once

#include <xqsip/message/message.hpp>

struct xqsip_target : xq_list_node {
    xqsip_uri *uri = nullptr;
    /// In thousandths.
    int q1000 = 0;
    /// 0 while it is untried.
    int code = 0;
    xq_str reason;
};

struct xqsip_target_set {
    /// By falling q, and in the order of adding within one q.
    xq_list<xqsip_target> targets;
    xqsip_target *current = nullptr;
};

/// Adds a copy; a q below 1 counts as 1000. The first target becomes the current one. XQ_EEXISTS for a known URI.
xq_status xqsip_target_set_add_uri(xqsip_target_set *set, xq_pool *pool, const xqsip_uri *uri, int q1000);
/// Adds every Contact; XQ_EEXISTS when none was new.
xq_status xqsip_target_set_add_from_msg(xqsip_target_set *set, xq_pool *pool, const xqsip_msg *msg);

/// The best untried target; null when there is none, or when one has answered 2xx or 6xx.
xqsip_target *xqsip_target_set_get_next(const xqsip_target_set *set);
/// XQ_ENOTFOUND for a target of another set.
xq_status xqsip_target_set_set_current(xqsip_target_set *set, xqsip_target *target);

/// Copies the reason; XQ_EINVAL for code 0.
xq_status xqsip_target_assign_status(xqsip_target *target, xq_pool *pool, int code, xq_str reason);
