// Finding the addresses of a STUN or TURN server.
#pragma once

#include <xq/array.hpp>
#include <xq/sockaddr.hpp>
#include <xqnath/common/group_member.hpp>

struct xq_dns_resolver;
struct xq_dns_srv_async_query;
struct xq_dns_srv_record;

namespace xqnath {

/// With their ports, in the order in which to try them.
using server_addresses = xq::fixed_vector<xq_sockaddr, 4>;

bool is_numeric_address(int family, xq_str host);

/// Takes a numeric address as it is, and asks the system for a name, which blocks.
[[nodiscard]] xq_status look_up_host(int family, xq_str host, std::uint16_t port, server_addresses *out);

/// An SRV resolution that keeps its owner alive while an answer can still come. Used under the owner's lock.
class srv_lookup {
public:
    /// Runs under the owner's lock, unless the owner is being destroyed. On success there is at least one address.
    using handler = void (*)(group_member *owner, xq_status status, const server_addresses &addresses);

    /// With a default port, a domain without SRV records is looked up itself. A cached answer is handled in the call.
    [[nodiscard]] xq_status start(group_member *owner, handler on_answer, xq_dns_resolver *resolver, xq_str service,
                                  xq_str domain, std::uint16_t default_port);
    void cancel();

private:
    static void on_resolved(void *token, xq_status status, const xq_dns_srv_record *record);

    group_member *owner_ = nullptr;
    handler on_answer_ = nullptr;
    xq_dns_srv_async_query *job_ = nullptr;
    /// The owner's, held for the job until on_resolved() or cancel(). The owner is a pool record, and runs no
    /// destructor for it.
    xq::group_ref_slot for_job_;
};

} // namespace xqnath
