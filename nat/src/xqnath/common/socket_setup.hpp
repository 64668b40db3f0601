// Opening a socket as its configuration says.
#pragma once

#include <xq/activesock.hpp>
#include <xqnath/common/group_member.hpp>
#include <xqnath/socket_cfg.hpp>

namespace xqnath {

/// Opens, tunes and binds a socket.
[[nodiscard]] xq_status open_bound_socket(const char *sender, int family, int type, const xqnath_socket_cfg &cfg,
                                          xq::owned_sock *out);

/// Registers the socket with the queue. Its callbacks run under the owner's lock, and its user data is the owner.
template <class Owner>
[[nodiscard]] xq_status activate_socket(Owner *owner, xq::owned_sock sock, int type, unsigned async_count,
                                        xq_ioqueue *queue, const xq_activesock_callback &callbacks, xq_activesock **out)
{
    const xq_activesock_cfg cfg{.group_lock = owner->group_lock, .async_count = async_count, .concurrency = false};
    XQ_TRY(xq_activesock_create(owner->pool, sock.get(), type, &cfg, queue, callbacks, owner, out));
    sock.release();
    return XQ_SUCCESS;
}

} // namespace xqnath
