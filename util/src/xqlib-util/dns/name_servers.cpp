/*
 * Picks the servers for a query and judges them by their replies. Choosing also ages the states,
 * as no timer does it here; a reply sets its server's state and renews the expiry. For each server
 * one query at a time is timed, and the result ranks the active servers. A selection points into
 * the server list, so it must not be used after the list is replaced.
 */
#include <xqlib-util/dns/name_servers_internal.hpp>

#include <xq/log.hpp>
#include <xqlib-util/errors.hpp>

#include <algorithm>

namespace xq::dns {

namespace {

struct state_names {
    const char *in_log;
    const char *in_dump;
};

const state_names &names_of(server_state state)
{
    // Indexed by the state's value, so the rows must keep the order of server_state.
    static constexpr state_names names[] = {{"Probing", "probing"}, {"Active", "active"}, {"Bad", "bad"}};
    return names[static_cast<std::size_t>(state)];
}

/// As opposed to one that says something about the name that was asked.
bool is_server_fault(xq_status status)
{
    return status == XQLIB_UTIL_EDNS_SERVFAIL || status == XQLIB_UTIL_EDNS_REFUSED || status == XQLIB_UTIL_EDNS_NOTAUTH;
}

} // namespace

void name_server::note_sent(std::uint16_t query_id)
{
    // While one query is being timed, further calls change nothing, so sending it again does not
    // restart the clock.
    if (timed_query_id == 0) {
        timed_query_id = query_id;
        timed_query_sent = xq_monotonic_time_get();
    }
}

void name_servers::replace(std::span<const xq_sockaddr> addresses)
{
    const xq_time_val now = xq_monotonic_time_get();
    servers_.clear();
    // The servers start as active but already expired. The next choose therefore takes the first
    // of them as the best, since their response times are equal, and turns them all to probing.
    for (const xq_sockaddr &address : addresses)
        servers_.push_back({.index = static_cast<int>(servers_.size()), .address = address, .state_expiry = now});
}

xq_status name_servers::choose(selection *chosen)
{
    if (servers_.empty())
        return XQLIB_UTIL_EDNSNONS;

    // Picked before the states are aged, so an active server that has just expired still comes
    // first and is probed by this very query.
    name_server *best = quickest_active();
    if (best)
        chosen->push_back(best);

    const xq_time_val now = xq_monotonic_time_get();
    // An expired probe becomes bad, and any other expired state becomes probing. The best server
    // may turn to probing here too; comparing with it keeps it from being chosen twice.
    for (name_server &server : servers_) {
        if (server.state_expiry <= now)
            set_state(server, server.state == server_state::probing ? server_state::bad : server_state::probing, now);
        if (server.state == server_state::probing && &server != best)
            chosen->push_back(&server);
    }
    return chosen->empty() ? XQLIB_UTIL_EDNSNOWORKINGNS : XQ_SUCCESS;
}

bool name_servers::contains(const xq_sockaddr &address) const
{
    return std::any_of(servers_.begin(), servers_.end(),
                       [&](const name_server &server) { return server.address == address; });
}

void name_servers::note_response(const xq_sockaddr &source, const xq_dns_parsed_packet *response)
{
    const xq_time_val now = xq_monotonic_time_get();
    const bool works = response && !is_server_fault(response->status());
    for (name_server &server : servers_) {
        if (server.address != source)
            continue;
        // Only the timed query's ID yields a response time. A reply to another query still changes
        // the state below.
        if (response && server.timed_query_id != 0 && response->id == server.timed_query_id) {
            server.response_time = now - server.timed_query_sent;
            server.timed_query_id = 0;
        }
        set_state(server, works ? server_state::active : server_state::bad, now);
    }
}

void name_servers::dump() const
{
    const xq_time_val now = xq_monotonic_time_get();
    XQ_LOG(3, sender_, "  Name servers:");
    for (const name_server &server : servers_)
        XQ_LOG(3, sender_, "   NS %d: %s:%d (state=%s until %ds, rtt=%d ms)", server.index,
               XQ_DNS_ADDRESS_ARG(server.address), names_of(server.state).in_dump,
               static_cast<int>((server.state_expiry - now).sec),
               static_cast<int>(server.response_time.duration().count()));
}

name_server *name_servers::quickest_active()
{
    name_server *best = nullptr;
    for (name_server &server : servers_)
        if (server.state == server_state::active && (!best || server.response_time < best->response_time))
            best = &server;
    return best;
}

// With 5 retransmissions 500 ms apart, probing lasts (5 + 2) * 500 ms = 3.5 seconds.
xq_time_val name_servers::lifetime_of(server_state state) const
{
    // A probe outlasts every retransmission of the query that started it.
    if (state == server_state::probing)
        return (settings_.retransmit_count + 2) * settings_.retransmit_delay;
    return state == server_state::active ? settings_.good_ns_ttl : settings_.bad_ns_ttl;
}

void name_servers::set_state(name_server &server, server_state state, xq_time_val now)
{
    if (state != server.state)
        XQ_LOG(5, sender_, "Nameserver %s:%d state changed %s --> %s", XQ_DNS_ADDRESS_ARG(server.address),
               names_of(server.state).in_log, names_of(state).in_log);
    server.state = state;
    // Renewed even when the state stays the same, so each good reply gives an active server a full
    // period again.
    server.state_expiry = now + lifetime_of(state);
}

} // namespace xq::dns
