// Refusing an INVITE that has no dialog yet.
#pragma once

#include <xqsip/transport/rx_data.hpp>
#include <xqsip/transport/tx_data.hpp>

namespace xqsua {

/// An empty reason means the code's own. The header may be null.
void refuse_statelessly(xqsip_rx_data *invite, int code, xq_str reason = {}, xqsip_hdr *header = nullptr);

/// With the response that a check has made, or with 500 when it has made none.
void refuse_statelessly(xqsip_rx_data *invite, xqsip::tdata_ref response);

/// A Warning header with the text of the status, in the request's pool.
xqsip_hdr *warning_about(const xqsip_rx_data *invite, xq_status status);

} // namespace xqsua
