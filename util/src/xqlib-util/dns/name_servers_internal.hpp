// The resolver's name servers and how well each has been doing. Used under the resolver's lock.
//
// A query goes to the quickest active server and to every one that is being probed. Each answer makes its server active
// or bad; both states expire into probing, and probing without an answer expires into bad.
#pragma once

#include <xq/array.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>
#include <xqlib-util/dns/resolver.hpp>

namespace xq::dns {

enum class server_state { probing, active, bad };

struct name_server {
    int index = 0;
    xq_sockaddr address;
    server_state state = server_state::active;
    /// On the monotonic clock.
    xq_time_val state_expiry;
    xq_time_val response_time = std::chrono::seconds{10};
    /// The query whose response time is being measured, or 0.
    std::uint16_t timed_query_id = 0;
    xq_time_val timed_query_sent;

    void note_sent(std::uint16_t query_id);
};

class name_servers {
public:
    using selection = fixed_vector<name_server *, XQ_DNS_RESOLVER_MAX_NS>;

    /// Both must outlive this.
    name_servers(const char *log_sender, const xq_dns_settings &settings) : sender_{log_sender}, settings_{settings} {}

    /// The first query probes them all.
    void replace(std::span<const xq_sockaddr> addresses);

    /// The servers that a query goes to now, the best one first; XQLIB_UTIL_EDNSNONS or XQLIB_UTIL_EDNSNOWORKINGNS.
    xq_status choose(selection *chosen);

    bool contains(const xq_sockaddr &address) const;

    /// Judges the server at the address by what it sent; null stands for what could not be parsed.
    void note_response(const xq_sockaddr &source, const xq_dns_parsed_packet *response);

    void dump() const;

private:
    name_server *quickest_active();
    xq_time_val lifetime_of(server_state state) const;
    void set_state(name_server &server, server_state state, xq_time_val now);

    const char *sender_;
    const xq_dns_settings &settings_;
    fixed_vector<name_server, XQ_DNS_RESOLVER_MAX_NS> servers_;
};

} // namespace xq::dns

/// The two arguments of a "%s:%d".
#define XQ_DNS_ADDRESS_ARG(address) xq_inet_ntoa((address).ipv4.addr), xq_sockaddr_get_port(address)
