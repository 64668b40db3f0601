// One attribute on the wire. The message is needed for its transaction id, which masks IPv6 addresses, and its magic.
#pragma once

#include <xqnath/stun/message.hpp>

namespace xqnath {

/// Makes the record for a value, which is given without its padding.
[[nodiscard]] xq_status decode_attr(xq_pool *pool, const xq_stun_attr_desc &descriptor, xq::bytes value,
                                    const xq_stun_msg &msg, xq_stun_attr_hdr **out);

/// Writes header, value and padding.
[[nodiscard]] xq_status encode_attr(xq::byte_writer &out, const xq_stun_attr_hdr &attr, const xq_stun_msg &msg);

} // namespace xqnath
