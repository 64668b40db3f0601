/*
 * Turns a service and a domain into a list of servers with addresses. A job first asks for SRV
 * records, orders the usable ones by priority and weight, and then sends an A query for each
 * target that came without an address; if SRV gives no target, the domain itself may take its
 * place. Both query callbacks and xq_dns_srv_resolve() finish with report_if_finished(), which
 * reports once nothing is outstanding. The job's state is guarded by the resolver's lock, which is
 * let go only around the user's callback.
 */
#include <xqlib-util/dns/srv_resolver.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xq/random.hpp>
#include <xq/sockaddr.hpp>
#include <xq/text_writer.hpp>
#include <xqlib-util/dns/resolver_internal.hpp>
#include <xqlib-util/errors.hpp>

#include <algorithm>

namespace xq::dns {

// A target is the user data of its own A query, so it must not move while that query is pending:
// targets are added before the first A query starts and never afterwards. Copying one into a
// result keeps only the entry in its base.
struct srv_target : xq_dns_srv_entry {
    xq_dns_srv_async_query *job = nullptr;
    xq_dns_async_query *pending_query = nullptr;
};

} // namespace xq::dns

/// Guarded by the resolver's lock.
struct xq_dns_srv_async_query {
    /// The service and the domain, NUL-terminated: it is also the sender of the job's log lines.
    xq_str full_name;
    xq_str domain;
    // Used only when the domain itself stands in for a missing SRV target, as SRV records bring
    // their own port.
    std::uint16_t default_port = 0;
    unsigned options = 0;
    xq_dns_resolver *resolver = nullptr;
    void *token = nullptr;
    /// Null once the job is over.
    xq_dns_srv_callback callback = nullptr;

    // The type that start_query() asks for, and the one named in a failure's log line. It goes
    // from SRV to A and never back.
    xq_dns_type resolving = XQ_DNS_TYPE_SRV;
    // The SRV query; each target keeps the handle of its own A query.
    xq_dns_async_query *pending_query = nullptr;
    xq::fixed_vector<xq::dns::srv_target, XQ_DNS_SRV_MAX_TARGETS> targets;
    // The latest failure that did not end the job. It is reported only if no target has an address
    // in the end.
    xq_status last_error = XQ_SUCCESS;
    /// Ends the job without a result.
    xq_status fatal_error = XQ_SUCCESS;
    /// A cached answer arrives inside the call that starts its query, whose caller still needs the job. So the job may
    /// end only while this is 0.
    int queries_starting = 0;

    const char *sender() const { return full_name.data(); }
};

namespace {

using job_type = xq_dns_srv_async_query;
using xq::dns::srv_target;
using srv_answers = xq::fixed_vector<const xq_dns_parsed_rr *, XQ_DNS_SRV_MAX_TARGETS>;

xq_status start_query(job_type *job, xq_str name, xq_dns_callback callback, void *user_data,
                      xq_dns_async_query **pending)
{
    // With everything in the cache, the SRV callback runs inside the first start and the A
    // callbacks inside a second, so this reaches 2. None of them reports; xq_dns_srv_resolve()
    // does when it is back at 0. Without the count, the first target's cached answer could end the
    // job while ask_for_missing_addresses() still has targets to go through.
    ++job->queries_starting;
    const xq_status status =
        xq::dns::start_locked_query(job->resolver, name, job->resolving, callback, user_data, pending);
    --job->queries_starting;
    return status;
}

bool has_address(const srv_target &target)
{
    return !target.server.addresses.empty();
}

bool is_waiting(const job_type &job)
{
    return job.pending_query || std::any_of(job.targets.begin(), job.targets.end(),
                                            [](const srv_target &target) { return target.pending_query != nullptr; });
}

// Clears the handle before cancelling. There is no notification, so the job's own query callbacks
// do not run while it is being closed.
void cancel(xq_dns_async_query *&pending)
{
    if (pending)
        xq_dns_resolver_cancel_query(std::exchange(pending, nullptr), false);
}

/// Makes sure that no later answer reaches the job, and takes its callback out.
xq_dns_srv_callback close_job(job_type *job)
{
    cancel(job->pending_query);
    for (srv_target &target : job->targets)
        cancel(target.pending_query);
    return std::exchange(job->callback, nullptr);
}

/// The job may be gone afterwards.
void report(job_type *job, xq_status status, const xq_dns_srv_record *result)
{
    const xq_dns_srv_callback callback = close_job(job);
    // Whatever is needed from the job is read before the lock is let go, because from then on its
    // owner may release the pool it lives in.
    void *token = job->token;
    const xq::unlock_guard unlocked{xq::dns::lock_of(job->resolver)};
    callback(token, status, result);
}

// Passes no record at all, whereas report_servers() passes one even if it is empty.
void report_failure(job_type *job)
{
    XQ_LOG(4, job->sender(), "DNS %s record resolution error for '%.*s'. Err=%d (%s)",
           xq_dns_get_type_name(job->resolving), XQ_STR_ARG(job->domain), job->fatal_error,
           xq::status_text{job->fatal_error}.c_str());
    report(job, job->fatal_error, nullptr);
}

void report_servers(job_type *job)
{
    xq_dns_srv_record result;
    // The targets are already in the order to try them in, and the result keeps it.
    for (const srv_target &target : job->targets)
        if (has_address(target))
            result.entries.push_back(target);
    XQ_LOG(5, job->sender(), "Server resolution complete, %d server entry(s) found",
           static_cast<int>(result.entries.size()));

    // If nothing failed and there is still no address, the answers simply held none, which gets a
    // status of its own.
    const xq_status why_none = job->last_error != XQ_SUCCESS ? job->last_error : XQLIB_UTIL_EDNSNOANSWERREC;
    report(job, result.entries.empty() ? why_none : XQ_SUCCESS, &result);
}

// The order matters: while a query is being started, not even a fatal error may end the job, as
// the caller further up still uses it.
bool is_finished(const job_type &job)
{
    return job.queries_starting == 0 && (job.fatal_error != XQ_SUCCESS || !is_waiting(job));
}

/// The last act of whoever has worked on the job.
void report_if_finished(job_type *job)
{
    if (!is_finished(*job))
        return;
    if (job->fatal_error != XQ_SUCCESS)
        report_failure(job);
    else
        report_servers(job);
}

// Not fatal: other targets may still give an address.
void note_a_failure(job_type *job, xq_status status)
{
    job->last_error = status;
    XQ_LOG(4, job->sender(), "DNS A record resolution failed: %s", xq::status_text{status}.c_str());
}

/// RFC 2782: the client tries the targets in turn, so one that has no address (a CNAME chain that ends without one,
/// say) only drops out of the result.
void take_addresses(srv_target *target, const xq_dns_parsed_packet &response)
{
    job_type *job = target->job;
    xq_dns_a_record found;
    if (const xq_status status = xq_dns_parse_a_response(response, &found); status != XQ_SUCCESS) {
        note_a_failure(job, status);
        return;
    }

    // Keeps the name the target was asked under and adds the alias found in the answer.
    target->server.set_names(target->server.name(), found.alias());
    for (const xq_in_addr address : found.addresses) {
        XQ_LOG(5, job->sender(),
               target->server.addresses.empty() ? "DNS A for %.*s: %s" : "Additional DNS A for %.*s: %s",
               XQ_STR_ARG(target->server.name()), xq_inet_ntoa(address));
        target->server.addresses.push_back(address);
    }
}

void on_a_query_complete(void *user_data, xq_status status, const xq_dns_parsed_packet *response)
{
    auto *target = static_cast<srv_target *>(user_data);
    job_type *job = target->job;
    // Cleared first, so that the job no longer counts as waiting for this query and never cancels
    // a handle that is about to become invalid.
    target->pending_query = nullptr;

    // A successful response without answers is not recorded as an error; the target just stays
    // without an address and drops out of the result.
    if (status != XQ_SUCCESS)
        note_a_failure(job, status);
    else if (!response->answers.empty())
        take_addresses(target, *response);
    report_if_finished(job);
}

xq_status xq_dns_srv_start_a_query(srv_target *target)
{
    job_type *job = target->job;
    // Has to be set before the start, since start_query() takes the type from it.
    job->resolving = XQ_DNS_TYPE_A;
    XQ_LOG(5, job->sender(), "Starting async DNS A query_job for %.*s", XQ_STR_ARG(target->server.name()));
    return start_query(job, target->server.name(), on_a_query_complete, target, &target->pending_query);
}

// Starts an A query for each target that has no address yet. If one of two targets is refused and
// the other is started, the job goes on and the refusal survives only as last_error. It becomes
// fatal when no query could be started and no target has an address.
void ask_for_missing_addresses(job_type *job)
{
    bool any_started = false;
    bool any_refused = false;
    for (srv_target &target : job->targets) {
        if (has_address(target) || job->fatal_error != XQ_SUCCESS)
            continue;
        if (const xq_status status = xq_dns_srv_start_a_query(&target); status == XQ_SUCCESS) {
            any_started = true;
        } else {
            any_refused = true;
            job->last_error = status;
        }
    }
    // Targets with addresses from the additional records are a result even when no A query could be asked.
    if (any_refused && !any_started && std::none_of(job->targets.begin(), job->targets.end(), has_address))
        job->fatal_error = job->last_error;
}

// Picks at most XQ_DNS_SRV_MAX_TARGETS answers, in the order of the response. The pointers lead
// into that response, so they are good only during the callback that received it.
srv_answers usable_answers(const job_type &job, const xq_dns_parsed_packet &response)
{
    srv_answers usable;
    for (const xq_dns_parsed_rr &answer : response.answers) {
        if (usable.full())
            break;
        if (answer.type != XQ_DNS_TYPE_SRV)
            XQ_LOG(4, job.sender(), "Received non SRV answer for SRV query_job!");
        else if (answer.target.size() > XQ_MAX_HOSTNAME)
            XQ_LOG(4, job.sender(), "Hostname is too long!");
        else
            usable.push_back(&answer);
    }
    return usable;
}

/// RFC 2782: of the answers that share the first one's priority, each is picked with a chance that grows with its
/// weight.
std::size_t draw_by_weight(std::span<const xq_dns_parsed_rr *const> answers)
{
    // Position i here stands for answer i, which holds only if the answers of the first one's
    // priority stand together at the front. order_by_priority_and_weight() sorts before it draws,
    // and swaps within such a group keep it so.
    xq::fixed_vector<std::uint32_t, XQ_DNS_SRV_MAX_TARGETS> running_sums;
    std::uint32_t sum = 0;
    for (const xq_dns_parsed_rr *answer : answers)
        if (answer->priority == answers.front()->priority)
            running_sums.push_back(sum += answer->weight);
    if (running_sums.size() == 1)
        return 0;

    // Weights 10, 30 and 60 give the sums 10, 40 and 100 and a draw from 0 to 100: up to 10 picks
    // the first, 11 to 40 the second, the rest the third. The added 1 lets the draw reach the last
    // sum and keeps the divisor above 0 when all weights are 0.
    const std::uint32_t draw = static_cast<std::uint32_t>(xq_rand()) % (sum + 1);
    // The draw is never above the last sum, so the search finds a position within the group.
    return std::lower_bound(running_sums.begin(), running_sums.end(), draw) - running_sums.begin();
}

// The first loop sorts by priority, moving the smallest of the rest to the front. The second fixes
// one place after another by a weighted draw among the equals. Priorities 20, 10, 10 become 10,
// 10, 20; then the two tens are drawn for the first place, and the 20 stays last.
void order_by_priority_and_weight(std::span<const xq_dns_parsed_rr *> answers)
{
    const auto is_preferred = [](const auto *a, const auto *b) { return a->priority < b->priority; };
    for (auto rest = answers; !rest.empty(); rest = rest.subspan(1))
        std::swap(rest.front(), *std::min_element(rest.begin(), rest.end(), is_preferred));
    for (auto rest = answers; !rest.empty(); rest = rest.subspan(1))
        std::swap(rest.front(), rest[draw_by_weight(rest)]);
}

void add_target(job_type *job, xq_str name, const xq_dns_srv_entry &entry)
{
    job->targets.push_back({entry, job});
    job->targets.back().server.set_names(name);
}

/// Those in the additional records, and those that targets have for a name.
void take_given_addresses(job_type *job, const xq_dns_parsed_packet &response)
{
    for (const xq_dns_parsed_rr &record : response.additional) {
        // Host names are compared without regard to case. If several targets share a name, the
        // first one gets the address, and the others are left for ask_for_missing_addresses().
        srv_target *owner = std::find_if(job->targets.begin(), job->targets.end(), [&](const srv_target &target) {
            return xq::iequals(target.server.name(), record.name);
        });
        // Only A records count; additional records of other types, or for names that are no
        // target, are passed over.
        if (record.type == XQ_DNS_TYPE_A && owner != job->targets.end())
            owner->server.addresses.push_back(record.address);
    }
    for (srv_target &target : job->targets)
        if (xq_in_addr address; target.server.addresses.empty() && xq_inet_aton(target.server.name(), &address))
            target.server.addresses.push_back(address);
}

void log_targets(const job_type &job, std::size_t answer_count)
{
    XQ_LOG(5, job.sender(), "SRV query_job for %.*s completed, %d of %d total entries selected%c",
           XQ_STR_ARG(job.full_name), static_cast<int>(job.targets.size()), static_cast<int>(answer_count),
           job.targets.empty() ? ' ' : ':');
    int index = 0;
    for (const srv_target &target : job.targets) {
        const auto &addresses = target.server.addresses;
        XQ_LOG(5, job.sender(), " %d: SRV %d %d %d %.*s (%s)", index, target.priority, target.weight, target.port,
               XQ_STR_ARG(target.server.name()), addresses.empty() ? "-" : xq_inet_ntoa(addresses.front()));
        ++index;
    }
}

void xq_dns_srv_on_answer(job_type *job, const xq_dns_parsed_packet &response)
{
    srv_answers answers = usable_answers(*job, response);
    if (answers.empty()) {
        XQ_LOG(4, job->sender(), "Could not find SRV record in DNS answer!");
        // Leaves the targets empty, which makes xq_dns_srv_on_query_complete() turn to the domain.
        return;
    }

    // Must come before the targets are added, as they are never reordered and their order becomes
    // that of the result.
    order_by_priority_and_weight(answers);
    for (const xq_dns_parsed_rr *answer : answers)
        add_target(job, answer->target, {.priority = answer->priority, .weight = answer->weight, .port = answer->port});
    take_given_addresses(job, response);
    log_targets(*job, response.answers.size());
}

void fall_back_to_domain(job_type *job)
{
    XQ_LOG(4, job->sender(), "DNS SRV resolution failed for %.*s, trying resolving A record for %.*s",
           XQ_STR_ARG(job->full_name), XQ_STR_ARG(job->domain));
    // The only target in this case, so the job then depends on the A query for the domain alone.
    add_target(job, job->domain, {.port = job->default_port});
}

void xq_dns_srv_on_query_complete(void *user_data, xq_status status, const xq_dns_parsed_packet *response)
{
    auto *job = static_cast<job_type *>(user_data);
    job->pending_query = nullptr;

    if (status != XQ_SUCCESS) {
        job->last_error = status;
        XQ_LOG(4, job->sender(), "DNS SRV resolution failed for %.*s: %s", XQ_STR_ARG(job->full_name),
               xq::status_text{status}.c_str());
        // The options matter only when the query failed. A successful response without a usable
        // SRV record leads to the domain whatever they say.
        if (!(job->options & (XQ_DNS_SRV_FALLBACK_A | XQ_DNS_SRV_FALLBACK_AAAA)))
            job->fatal_error = status;
    } else if (!response->answers.empty()) {
        xq_dns_srv_on_answer(job, *response);
    }

    if (job->targets.empty() && job->fatal_error == XQ_SUCCESS)
        fall_back_to_domain(job);
    // After a fatal error there are no targets, so this starts nothing and the next call reports
    // the error.
    ask_for_missing_addresses(job);
    report_if_finished(job);
}

// Joins both parts with exactly one dot and keeps the result in the job's pool, so the caller's
// strings need not last. A service "_sip._udp" and a domain "lab.test" take 9 + 1 + 8 + 1 = 19
// bytes with the NUL, and the domain is the part from position 18 - 8 = 10. A service that already
// ends with a dot gets no second one.
void name_job(job_type *job, xq_pool *pool, xq_str service, xq_str domain)
{
    const xq_str separator = service.view().ends_with('.') ? "" : ".";
    xq::text_writer name{xq::pool_buffer<char>(pool, service.size() + separator.size() + domain.size() + 1)};
    name << service << separator << domain;
    job->full_name = {name.c_str(), name.size()};
    job->domain = job->full_name.substr(name.size() - domain.size());
}

} // namespace

xq_status xq_dns_srv_resolve(xq_str domain, xq_str service, std::uint16_t default_port, xq_pool *pool,
                             xq_dns_resolver *resolver, unsigned options, void *token, xq_dns_srv_callback callback,
                             xq_dns_srv_async_query **out)
{
    if (out)
        *out = nullptr;
    if (domain.empty() || service.empty() || !pool || !resolver || !callback)
        return XQ_EINVAL;

    // The job lives in the caller's pool, which therefore has to last until the callback has been
    // called or the job is cancelled.
    auto *job = xq::pool_new<job_type>(pool);
    name_job(job, pool, service, domain);
    job->default_port = default_port;
    job->options = options;
    job->resolver = resolver;
    job->token = token;
    job->callback = callback;
    XQ_LOG(5, job->sender(), "Starting async DNS %s query_job: target=%.*s:%d", xq_dns_get_type_name(job->resolving),
           XQ_STR_ARG(job->full_name), default_port);

    // Held until the end, so that no answer from another thread reaches the job before its handle
    // is written.
    const xq::lock_guard guard{xq::dns::lock_of(resolver)};
    // If the SRV query cannot even be started, the error is returned and the callback never runs.
    XQ_TRY(start_query(job, job->full_name, xq_dns_srv_on_query_complete, job, &job->pending_query));
    // Written before the report, after which the job may be gone. A job that is already finished
    // gives no handle, as there is nothing left to cancel.
    if (out && !is_finished(*job))
        *out = job;
    // When the cache had every answer, the user's callback runs here, inside the call that started
    // the job.
    report_if_finished(job);
    return XQ_SUCCESS;
}

xq_status xq_dns_srv_cancel_query(xq_dns_srv_async_query *job, bool notify)
{
    if (!job)
        return XQ_EINVAL;

    const xq::lock_guard guard{xq::dns::lock_of(job->resolver)};
    // The callback has been taken out, so the job was reported or cancelled before.
    if (!job->callback)
        return XQ_EINVALIDOP;
    // Either way the outstanding queries are cancelled without notification; the difference is
    // only whether the user's callback is still called.
    if (notify)
        report(job, XQ_ECANCELLED, nullptr);
    else
        close_job(job);
    return XQ_SUCCESS;
}
