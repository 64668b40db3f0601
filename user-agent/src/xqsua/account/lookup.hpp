// Which account a request belongs to. Where none fits it is the default one, if there is any at all.
#pragma once

#include <xqsip/transport/rx_data.hpp>
#include <xqsua/core/ids.hpp>

/// By the To URI: user and domain, else the domain, else the user. on_acc_find_for_incoming has the last word.
xqsua_acc_id xqsua_acc_find_for_incoming(const xqsip_rx_data *request);

/// By the target's host and port, else its host. For a scheme other than sip and sips, the first that has a proxy.
xqsua_acc_id xqsua_acc_find_for_outgoing(xq_str target);
