/*
 * Turns a parsed response into the addresses for the name in its first question. The CNAME chain
 * is walked first to settle the canonical name; then the asked name and first alias are stored,
 * and the A records that bear the canonical name are collected.
 */
#include <xqlib-util/dns/a_record.hpp>

#include <xq/text_writer.hpp>
#include <xqlib-util/errors.hpp>

namespace {

constexpr int max_cname_steps = 20;

const xq_dns_parsed_rr *find_answer(const xq_dns_parsed_packet &response, xq_str name)
{
    for (const xq_dns_parsed_rr &answer : response.answers)
        if (xq::iequals(answer.name, name))
            return &answer;
    return nullptr;
}

/// Moves `name` along the CNAME records until it is one that has an A record.
xq_status follow_cnames(const xq_dns_parsed_packet &response, xq_str *name, xq_str *first_alias)
{
    // Leaves room for 20 CNAME records and the A record behind them, 21 lookups in all. A chain
    // that loops runs out of steps.
    for (int step = 0; step <= max_cname_steps; ++step) {
        const xq_dns_parsed_rr *answer = find_answer(response, *name);
        if (!answer)
            return XQLIB_UTIL_EDNSNOANSWERREC;
        if (answer->type != XQ_DNS_TYPE_CNAME)
            return answer->type == XQ_DNS_TYPE_A ? XQ_SUCCESS : XQLIB_UTIL_EDNSINANSWER;
        *name = answer->target;
        if (step == 0)
            *first_alias = answer->target;
    }
    return XQLIB_UTIL_EDNSINANSWER;
}

} // namespace

xq_status xq_dns_a_record::set_names(xq_str name, xq_str alias)
{
    if (name.size() + alias.size() > names_.size())
        return XQ_ENAMETOOLONG;
    // The names lie back to back without a separator, so the lengths tell them apart: "www" and
    // "web" fill six characters, and the alias starts at offset 3.
    xq::text_writer{names_} << name << alias;
    name_length_ = name.size();
    alias_length_ = alias.size();
    return XQ_SUCCESS;
}

xq_status xq_dns_parse_a_response(const xq_dns_parsed_packet &response, xq_dns_a_record *record)
{
    if (!record)
        return XQ_EINVAL;

    *record = {};
    XQ_TRY(response.status());
    if (response.questions.empty())
        return XQLIB_UTIL_EDNSINANSWER;

    const xq_str asked = response.questions.front().name;
    xq_str canonical = asked;
    xq_str alias;
    XQ_TRY(follow_cnames(response, &canonical, &alias));
    XQ_TRY(record->set_names(asked, alias));

    for (const xq_dns_parsed_rr &answer : response.answers)
        if (answer.type == XQ_DNS_TYPE_A && xq::iequals(answer.name, canonical))
            record->addresses.push_back(answer.address);
    return XQ_SUCCESS;
}
