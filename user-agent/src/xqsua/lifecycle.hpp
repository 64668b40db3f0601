// Creating, starting and destroying the library. These run on one thread, and never inside a callback.
#pragma once

#include <xqsua/core/config.hpp>
#include <xqsua/core/logging.hpp>
#include <xqsua/core/media_config.hpp>

/// Starts the base runtime and makes the SIP endpoint. A failure leaves nothing behind; XQ_EINVALIDOP while the library
/// exists.
[[nodiscard]] xq_status xqsua_create();

/// Copies the records and starts the worker threads. Null means the defaults, and for logging no change. After a
/// failure the caller destroys the library.
[[nodiscard]] xq_status xqsua_init(const xqsua_config *config, const xqsua_logging_config *logging,
                                   const xqsua_media_config *media);

/// From here on calls can be made and taken.
[[nodiscard]] xq_status xqsua_start();

enum xqsua_destroy_flag : unsigned {
    /// Waits for no answer.
    XQSUA_DESTROY_NO_RX_MSG = 1,
    /// Sends nothing: calls are not hung up, and registrations and subscriptions are left to expire.
    XQSUA_DESTROY_NO_TX_MSG = 2,
    XQSUA_DESTROY_NO_NETWORK = XQSUA_DESTROY_NO_RX_MSG | XQSUA_DESTROY_NO_TX_MSG,
};

/// Takes leave of all peers, which lasts at least a second, and frees everything. Callbacks run on the calling thread
/// meanwhile. It may be called in any state, again too, and always succeeds; the library can then be created anew.
xq_status xqsua_destroy();
xq_status xqsua_destroy2(unsigned flags);

/// Logs the state of the whole stack at level 3.
void xqsua_dump(bool detail);
