/*
 * Keeps the alternative targets of a request sorted by preference and picks the next one to try. A
 * caller adds targets, takes the next, makes it current and records its final status; until a
 * status is assigned, the same target is offered again.
 */
#include <xqsip/endpoint/target_set.hpp>

#include <xq/pool.hpp>

#include <algorithm>

namespace {

constexpr int highest_q = 1000;

/// RFC 3261 16.7: after a success or a global failure there is no point in trying elsewhere.
bool ends_the_search(const xqsip_target &target)
{
    return xqsip_code_is_success(target.code) || target.code / 100 == 6;
}

} // namespace

xq_status xqsip_target_set_add_uri(xqsip_target_set *set, xq_pool *pool, const xqsip_uri *uri, int q1000)
{
    if (!set || !pool || !uri)
        return XQ_EINVAL;

    const auto is_same = [uri](const xqsip_target &known) {
        return xqsip_uri_cmp(XQSIP_URI_IN_REQ_URI, xqsip_uri_get_uri(known.uri), xqsip_uri_get_uri(uri)) == 0;
    };
    // Tried targets stay in the list, so a redirection back to one of them is not followed again.
    if (std::ranges::any_of(set->targets, is_same))
        return XQ_EEXISTS;

    auto *target = xq::pool_new<xqsip_target>(pool);
    target->uri = xqsip_uri_clone(pool, uri);
    target->q1000 = q1000 < 1 ? highest_q : q1000;
    if (set->targets.empty())
        set->current = target;

    // Stops at the first strictly lower q, which keeps equals in order: into 1000, 700, 500 a new
    // 700 goes just before 500.
    xqsip_target *worse = xq_list_search(set->targets, [&](const xqsip_target &t) { return t.q1000 < target->q1000; });
    xq_list_insert_before(worse ? worse : set->targets.head(), target);
    return XQ_SUCCESS;
}

xq_status xqsip_target_set_add_from_msg(xqsip_target_set *set, xq_pool *pool, const xqsip_msg *msg)
{
    if (!set || !pool || !msg)
        return XQ_EINVAL;

    bool added = false;
    // A Contact that is known or has no URI is skipped without stopping the rest.
    for (const auto &contact : xqsip::headers_of<xqsip_contact_hdr>{msg->headers, XQSIP_H_CONTACT})
        if (contact.uri && xqsip_target_set_add_uri(set, pool, contact.uri, contact.q1000) == XQ_SUCCESS)
            added = true;
    return added ? XQ_SUCCESS : XQ_EEXISTS;
}

xqsip_target *xqsip_target_set_get_next(const xqsip_target_set *set)
{
    if (std::ranges::any_of(set->targets, ends_the_search))
        return nullptr;
    return xq_list_search(set->targets, [](const xqsip_target &target) { return target.code == 0; });
}

xq_status xqsip_target_set_set_current(xqsip_target_set *set, xqsip_target *target)
{
    if (!set || !target)
        return XQ_EINVAL;
    if (!xq_list_find_node(set->targets, target))
        return XQ_ENOTFOUND;
    set->current = target;
    return XQ_SUCCESS;
}

xq_status xqsip_target_assign_status(xqsip_target *target, xq_pool *pool, int code, xq_str reason)
{
    // Code 0 is refused because it marks a target as untried.
    if (!target || !pool || code == 0)
        return XQ_EINVAL;
    target->code = code;
    target->reason = xq_str_dup(pool, reason);
    return XQ_SUCCESS;
}
