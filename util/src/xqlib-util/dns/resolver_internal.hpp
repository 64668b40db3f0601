// How SRV jobs use the resolver. A job has no lock of its own: it runs under the resolver's, so that no answer can be
// on its way to it while it is being started, cancelled or given another answer.
#pragma once

#include <xq/group_lock.hpp>
#include <xqlib-util/dns/resolver.hpp>

namespace xq::dns {

xq_group_lock *lock_of(const xq_dns_resolver *resolver);

/// xq_dns_resolver_start_query, except that the callback runs with the resolver's lock held. Called back from a poll or
/// from the resolver's destruction, it may let go of that one hold for a while.
[[nodiscard]] xq_status start_locked_query(xq_dns_resolver *resolver, xq_str name, xq_dns_type type,
                                           xq_dns_callback callback, void *user_data, xq_dns_async_query **out);

} // namespace xq::dns
