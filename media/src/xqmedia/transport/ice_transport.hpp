// The media transport over ICE (RFC 5245), with one component for RTP and perhaps a second for RTCP.
//
// It offers and answers with its candidates, and starts, restarts and stops the checks at media_start. With a peer that
// does not speak ICE it sends from its default candidates, and follows the source of the peer's packets much as the UDP
// transport does. Packets and events arrive on the threads that poll the I/O queue and the timer heap of the
// configuration, under the ICE stream transport's group lock, which every operation takes too.
#pragma once

#include <xqmedia/transport/transport.hpp>

struct xqmedia_endpt;

struct xqmedia_ice_cb {
    /// Runs with the group lock held, so it must not wait for a lock under which the transport is used; it may call the
    /// transport. Gathering may be reported before xqmedia_transport_ice_create returns, and nothing is reported once
    /// the transport has been destroyed.
    void (*on_ice_complete)(xqmedia_transport *transport, xq_ice_strans_op op, xq_status status) = nullptr;
};

/// Starts gathering the candidates of 1 or 2 components; media_create must wait until that has been reported. `*out` is
/// set before any callback, and null after a failure. `name` may be null; the options are of xqmedia_transport_option.
[[nodiscard]] xq_status xqmedia_transport_ice_create(xqmedia_endpt *endpt, const char *name, unsigned comp_count,
                                                     const xq_ice_strans_cfg &cfg, const xqmedia_ice_cb &callbacks,
                                                     unsigned options, void *user_data, xqmedia_transport **out);

/// Of a transport made by the function above, such as the one that a callback is given.
void *xqmedia_transport_ice_get_user_data(const xqmedia_transport *transport);
