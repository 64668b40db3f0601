// The Contact header of an account: where peers are to reach it. All of this needs the library's lock.
#pragma once

#include <xqsip/transport/rx_data.hpp>
#include <xqsip/transport/transport_type.hpp>

#include <string>

struct xqsua_acc;

namespace xqsua {

// The forced Contact, or one made from a local address, in the pool. XQ_ETOOSMALL when that is too long for a URI.

/// For a request to the target.
[[nodiscard]] xq_status create_uac_contact(xq_pool *pool, const xqsua_acc &account, xq_str target, xq_str *contact);
/// For the answer to a request.
[[nodiscard]] xq_status create_uas_contact(xq_pool *pool, const xqsua_acc &account, const xqsip_rx_data *request,
                                           xq_str *contact);

/// For the address at which the registrar has seen us, without a display name.
[[nodiscard]] xq_status create_public_contact(xq_pool *pool, const xqsua_acc &account, const xqsip_host_port &address,
                                              xqsip_transport_type type, xq_str *contact);

/// The parameters with which a REGISTER's Contact asks for SIP outbound (RFC 5626 4.2).
std::string outbound_contact_params(const xqsua_acc &account);

/// A URI's host and port, with the transport parameter unless it is UDP.
void print_address(const xqsip_host_port &address, xqsip_transport_type type, xq::text_writer &out);

} // namespace xqsua
